/*
 * Tests the proxy's HTTP/1.1 parsers for request heads and answer heads, and the framing that
 * finds where each answer ends in a stream that answers pipelined requests. Each parser gets every
 * input twice, once byte by byte and once whole, and both runs must give the same outcome, so no
 * decision may depend on where reads split the bytes. The frame helper drives AnswerFraming over a
 * stream. It takes each request's kind from a list that moves on at every complete or switched
 * event, and it records each event with the stream offset just after it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "proxy/AnswerFraming.h"
#include "proxy/AnswerHeadParser.h"
#include "proxy/RequestHeadParser.h"

namespace vlx {
namespace {

// Views the string's bytes without copying. Every caller uses the span within the string's
// lifetime: a temporary substring lasts until the end of the full expression that consumes it.
std::span<const std::byte> bytes(const std::string& s) {
    return {reinterpret_cast<const std::byte*>(s.data()), s.size()};
}

// Request lines a remote could read another way than this proxy: refused, with 505 for
// a well-formed later version.
TEST(RequestHeadParser, RefusesRequestLinesARemoteCouldReadOtherwise) {
    struct Case {
        std::string line;
        RequestHeadParser::Result result;
        // Set only for lines whose version is well formed but later than 1.1, the case answered
        // with 505.
        bool unsupportedVersion;
    };
    using R = RequestHeadParser::Result;
    // A bare LF ends no line. A method spelled in any case other than upper is bad, while an
    // unknown upper-case method, hyphens included, is good. The version must be "HTTP/", one
    // digit, a dot and one digit, with nothing after it. HTTP/0.9, lower-case http, a trailing
    // space, HTTP/1.10, HTTP/2 and HTTP/1.1x are plainly bad, while 1.2, 2.0 and 3.0 are bad but
    // flagged as unsupported.
    const Case cases[] = {
        {"GET http://a/ HTTP/1.1\r\n\r\n", R::good, false},
        {"GET http://a/ HTTP/1.0\n\n", R::bad, false},
        {"CONNECT a:443 HTTP/1.1\r\n\r\n", R::good, false},
        {"CONNECTS a:443 HTTP/1.1\r\n\r\n", R::good, false},
        {"connect a:443 HTTP/1.1\r\n\r\n", R::bad, false},
        {"Connect a:443 HTTP/1.1\r\n\r\n", R::bad, false},
        {"cOnNeCt a:443 HTTP/1.1\r\n\r\n", R::bad, false},
        // Every method is upper-case: a remote might read any other spelling as its
        // upper-case one, and HEAD and CONNECT frame what follows differently.
        {"head http://a/ HTTP/1.1\r\n\r\n", R::bad, false},
        {"Head http://a/ HTTP/1.1\r\n\r\n", R::bad, false},
        {"hEAD http://a/ HTTP/1.1\r\n\r\n", R::bad, false},
        {"get http://a/ HTTP/1.1\r\n\r\n", R::bad, false},
        {"version-control http://a/ HTTP/1.1\r\n\r\n", R::bad, false},
        {"MKACTIVITy http://a/ HTTP/1.1\r\n\r\n", R::bad, false},
        // Refused at the letter, not once the method ends: one that never ends is no
        // head too large but a bad one.
        {"get", R::bad, false},
        {"G" + std::string(200'000, 'e'), R::bad, false},
        {"VERSION-CONTROL http://a/ HTTP/1.1\r\n\r\n", R::good, false},
        {"M-SEARCH * HTTP/1.1\r\n\r\n", R::good, false},
        {"HEAD http://a/ HTTP/1.1\r\n\r\n", R::good, false},
        {"GET http://a/\r\n\r\n", R::bad, false},
        {"GET http://a/ HTTP/0.9\r\n\r\n", R::bad, false},
        {"GET http://a/ http/1.1\r\n\r\n", R::bad, false},
        {"GET http://a/ HTTP/1.1 \r\n\r\n", R::bad, false},
        {"GET http://a/ HTTP/1.10\r\n\r\n", R::bad, false},
        {"GET http://a/ HTTP/2\r\n\r\n", R::bad, false},
        {"GET http://a/ HTTP/1.1x\r\n\r\n", R::bad, false},
        {"GET http://a/ HTTP/2.0\r\n\r\n", R::bad, true},
        {"GET http://a/ HTTP/1.2\r\n\r\n", R::bad, true},
        {"GET http://a/ HTTP/3.0\r\n\r\n", R::bad, true},
    };
    for (const auto& c : cases) {
        // Pieces of one byte and of the whole line; the loop below cuts the line into substrings
        // of that size.
        for (size_t piece : {size_t{1}, c.line.size()}) {
            // A fresh parser for each piece size, so the two runs share no state.
            RequestHeadParser parser;
            for (size_t at = 0; at < c.line.size(); at += piece) parser.consume(bytes(c.line.substr(at, piece)));
            EXPECT_EQ(parser.result(), c.result) << c.line;
            EXPECT_EQ(parser.unsupportedVersion(), c.unsupportedVersion) << c.line;
        }
    }
}

TEST(AnswerHeadParser, ReadsTheStatusAndHowTheBodyIsDelimited) {
    using R = AnswerHeadParser::Result;
    using B = AnswerHeadParser::Body;
    struct Case {
        std::string head;
        R result;
        int code;
        B body;
        uint64_t length;
    };
    // CR LF ends every line. With neither field, the body runs until close. Transfer-Encoding
    // counts as chunked only when chunked is its last coding, in any case; chunked twice or quoted
    // is bad, and a length beside a non-chunked coding is bad. Repeated or listed lengths must
    // agree, and negative or overflowing ones are bad. Folded lines and CR or NUL inside text are
    // bad, while tab and high bytes pass. Status codes outside 100 to 599 are bad.
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n", R::good, 200, B::length, 12},
        {"HTTP/1.1 200 OK\r\nContent-Length:7\r\n\r\n", R::good, 200, B::length, 7},
        // A line ends with CR LF only, as in requests and chunk lines.
        {"HTTP/1.1 200 OK\nContent-Length:7\r\n\r\n", R::bad, 200, B::length, 0},
        {"HTTP/1.1 204\n\r\n", R::bad, 204, B::length, 0},
        {"HTTP/1.1 200 OK\r\nServer: x\nContent-Length: 7\r\n\r\n", R::bad, 200, B::length, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\n", R::bad, 200, B::length, 0},
        {"HTTP/1.1 204\r\n\r\n", R::good, 204, B::untilClose, 0},
        {"HTTP/1.0 200 OK\r\nServer: x\r\n\r\n", R::good, 200, B::untilClose, 0},
        {"HTTP/1.1 200 OK\r\ntransfer-encoding: Chunked\r\n\r\n", R::good, 200, B::chunked, 0},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", R::good, 200, B::chunked, 0},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\n\r\n", R::good, 200, B::untilClose, 0},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunkedx\r\n\r\n", R::good, 200, B::untilClose, 0},
        // Both fields: chunked wins (the length's line is removed on the way).
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n", R::good, 200, B::chunked, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nTransfer-Encoding: gzip\r\n\r\n", R::bad, 200, B::chunked, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\nTransfer-Encoding: chunked\r\n\r\n", R::bad, 200,
         B::chunked, 0},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, chunked\r\n\r\n", R::bad, 200, B::chunked, 0},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: \"chunked\"\r\n\r\n", R::bad, 200, B::chunked, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5, 5\r\n\r\n", R::good, 200, B::length, 5},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5, 6\r\n\r\n", R::bad, 200, B::length, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\n", R::good, 200, B::length, 5},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", R::bad, 200, B::length, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", R::bad, 200, B::length, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n", R::bad, 200, B::length, 0},
        {"HTTP/1.1 200 OK\r\nX: a\r\n folded\r\n\r\n", R::bad, 200, B::length, 0},
        // Control bytes in text the relay does not read: a client may read them otherwise.
        {"HTTP/1.1 200 OK\r\nX: a\rb\r\nContent-Length: 3\r\n\r\n", R::bad, 200, B::length, 0},
        {std::string("HTTP/1.1 200 OK\r\nX: a\0b\r\nContent-Length: 3\r\n\r\n", 46), R::bad, 200, B::length, 0},
        {"HTTP/1.1 200 O\rK\r\nContent-Length: 3\r\n\r\n", R::bad, 200, B::length, 0},
        {"HTTP/1.1 200 OK\r\nX: a\tb\x80\r\nContent-Length: 3\r\n\r\n", R::good, 200, B::length, 3},
        {"HTTP/1.1 200 OK\r\nContent-Length: 3\rX\r\n\r\n", R::bad, 200, B::length, 0},
        {"HTTP/1.1 404 Not\x01Found\r\nServer: x\r\n\r\n", R::bad, 404, B::untilClose, 0},
        {"HTTP/1.1 404 Not Found\r\nServer: x\r\n\r\n", R::good, 404, B::untilClose, 0},
        {"HTTP/1.1 600 Beyond\r\nContent-Length: 0\r\n\r\n", R::bad, 0, B::length, 0},
        {"HTTP/1.1 099 Below\r\nContent-Length: 0\r\n\r\n", R::bad, 0, B::length, 0},
        {"SSH-2.0-OpenSSH\r\n", R::bad, 0, B::length, 0},
        {"HTTP/1.1 200 OK\r\nContent-Len", R::indeterminate, 200, B::length, 0},
    };
    for (const auto& c : cases) {
        for (size_t piece : {size_t{1}, c.head.size()}) {
            AnswerHeadParser parser;
            for (size_t at = 0; at < c.head.size(); at += piece) parser.consume(bytes(c.head.substr(at, piece)));
            // ASSERT ends the whole test at the first wrong result, since later fields would mean
            // nothing.
            ASSERT_EQ(parser.result(), c.result) << c.head;
            // Code, body and length are checked only for good heads; on the other rows they are
            // placeholders.
            if (c.result != R::good) continue;
            // Every good case ends at its blank line, so a good head must be consumed to its last
            // byte and no further.
            EXPECT_EQ(parser.consumed(), c.head.size()) << c.head;
            EXPECT_EQ(parser.statusCode(), c.code) << c.head;
            EXPECT_EQ(parser.body(), c.body) << c.head;
            // contentLength is checked only for length-delimited bodies.
            if (c.body == B::length) {
                EXPECT_EQ(parser.contentLength(), c.length) << c.head;
            }
        }
    }
}

// Feeds a stream of answers to requests of the given kinds in pieces of one size; where
// each event happened, as "<event>@<offset just after it>".
std::vector<std::string> frame(const std::string& stream, const std::vector<RequestKind>& kinds, size_t piece,
                               bool closeAtEnd) {
    AnswerFraming framing;
    std::vector<std::string> events;
    // next indexes kinds and moves on when an answer completes or switches; once kinds is used up,
    // further answers count as ordinary.
    size_t next = 0;
    size_t offset = 0;
    for (size_t at = 0; at < stream.size(); at += piece) {
        auto rest = bytes(stream).subspan(at, std::min(piece, stream.size() - at));
        // One piece may hold the end of one answer and the start of the next, so consume runs
        // until the piece is used up, and each call reports how many bytes it took.
        while (!rest.empty()) {
            const RequestKind kind = next < kinds.size() ? kinds[next] : RequestKind::ordinary;
            const auto step = framing.consume(rest, kind);
            rest = rest.subspan(step.taken);
            offset += step.taken;
            switch (step.event) {
            case AnswerFraming::Event::none: break;
            case AnswerFraming::Event::complete: events.push_back("complete@" + std::to_string(offset)); ++next; break;
            case AnswerFraming::Event::switched: events.push_back("switched@" + std::to_string(offset)); ++next; break;
            // broken does not advance next: no request was answered.
            case AnswerFraming::Event::broken: events.push_back("broken@" + std::to_string(offset)); break;
            }
        }
    }
    if (closeAtEnd) {
        // At close only complete and broken are recorded; any other event adds nothing.
        const AnswerFraming::Event event = framing.endOfInput();
        if (event == AnswerFraming::Event::complete) events.push_back("complete@close");
        if (event == AnswerFraming::Event::broken) events.push_back("broken@close");
    }
    return events;
}

TEST(AnswerFraming, FindsTheEndOfEachAnswerAndPairsItWithItsRequest) {
    using K = RequestKind;
    // 43 = 17 for the status line + 19 for the length line + 2 for the blank line + 5 body bytes.
    const std::string ok5 = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";  // 43 bytes
    // 68 bytes: a 47-byte head, the chunk size line up to 50, the five-byte chunk and its CR LF up
    // to 57, the last chunk line up to 60, one trailer line up to 66 and the closing blank line.
    const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\nT: x\r\n\r\n";
    struct Case {
        const char* name;
        std::string stream;
        std::vector<RequestKind> kinds;
        bool closeAtEnd;
        std::vector<std::string> events;
    };
    // bodyLikeAHead: a 39-byte head plus 19 body bytes ends at 58 even though the body looks like
    // a head. HEAD, 204 and 304 answers end at their heads whatever length they state. 100 and 103
    // are interim: 25 + 31 bytes of them plus ok5 make one answer ending at 99. A 200 to CONNECT
    // switches at the end of its 39-byte head, and a 101 never asked for is broken there. broken@1
    // and broken@48 mark the first byte that cannot begin a status line or a chunk size.
    const Case cases[] = {
        {"lengths", ok5 + ok5, {K::ordinary, K::ordinary}, false, {"complete@43", "complete@86"}},
        {"bodyLikeAHead", "HTTP/1.1 200 OK\r\nContent-Length: 19\r\n\r\nHTTP/1.1 200 OK\r\n\r\n", {K::ordinary}, false,
         {"complete@58"}},
        {"chunked", chunked + ok5, {K::ordinary, K::ordinary}, false, {"complete@68", "complete@111"}},
        {"headHasNoBody", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n" + ok5, {K::head, K::ordinary}, false,
         {"complete@38", "complete@81"}},
        {"noContentAndNotModified", "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\nHTTP/1.1 304 NM\r\n\r\n",
         {K::ordinary, K::ordinary}, false, {"complete@46", "complete@65"}},
        {"interimThenFinal", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Hints\r\nLink: x\r\n\r\n" + ok5, {K::ordinary},
         false, {"complete@99"}},
        {"untilClose", "HTTP/1.0 200 OK\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", {K::ordinary, K::ordinary},
         true, {"complete@close"}},
        {"tunnelOpened", "HTTP/1.1 200 Connection established\r\n\r\nHTTP/1.1 407 x\r\n\r\n", {K::connect}, false,
         {"switched@39"}},
        {"tunnelRefused", "HTTP/1.1 403 Forbidden\r\nContent-Length: 3\r\n\r\nno!" + ok5, {K::connect, K::ordinary},
         false, {"complete@48", "complete@91"}},
        {"switched", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: ws\r\n\r\n\x81\x00", {K::upgrade}, false,
         {"switched@49"}},
        {"upgradeNotTaken", ok5 + ok5, {K::upgrade, K::ordinary}, false, {"complete@43", "complete@86"}},
        {"switchNotAskedFor", "HTTP/1.1 101 Switching Protocols\r\n\r\n" + ok5, {K::ordinary}, false,
         {"broken@36"}},
        {"okToAPlainRequestIsNoTunnel", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n" + ok5,
         {K::ordinary, K::ordinary}, false, {"complete@38", "complete@81"}},
        {"brokenChunks", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n" + ok5, {K::ordinary}, false,
         {"broken@48"}},
        {"notHttp", "SSH-2.0-x\r\n" + ok5, {K::ordinary}, false, {"broken@1"}},
        // The remote's end inside a body framed otherwise cuts it: it must not look whole.
        {"lengthCutByTheEnd", ok5 + "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhel", {K::ordinary, K::ordinary},
         true, {"complete@43", "broken@close"}},
        {"chunkedCutByTheEnd", chunked.substr(0, 55), {K::ordinary}, true, {"broken@close"}},
        {"chunkedCutInItsTrailers", chunked.substr(0, 63), {K::ordinary}, true, {"broken@close"}},
    };
    for (const auto& c : cases) {
        // Pieces of 1 and 7 bytes split heads, chunk lines and bodies at many points; the whole
        // stream makes one consume call return several answers in turn.
        for (size_t piece : {size_t{1}, size_t{7}, c.stream.size()}) {
            EXPECT_EQ(frame(c.stream, c.kinds, piece, c.closeAtEnd), c.events) << c.name << ", pieces of " << piece;
        }
    }
}

}  // namespace
}  // namespace vlx
