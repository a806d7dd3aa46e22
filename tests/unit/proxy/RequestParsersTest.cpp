/*
 * Unit tests for four incremental HTTP/1 parsers in the proxy: a request-head parser, an
 * answer-head parser, a chunked-body parser and a status-line parser. Most cases are fed twice,
 * once whole and once one byte at a time, each time into a fresh parser. A pass therefore shows
 * that the verdict and every reported offset are the same however the bytes were split. Tables
 * hold the input with the expected result, offsets and flags. The framing table is shared, so the
 * answer-side suite checks that answers and requests agree on which field lines are ambiguous,
 * apart from the differences it names.
 */
#include <gtest/gtest.h>

#include <string>

#include "proxy/ChunkedBodyParser.h"
#include "proxy/AnswerHeadParser.h"
#include "proxy/RequestHeadParser.h"
#include "proxy/StatusLineParser.h"

namespace vlx {
namespace {

// Views the string's own storage as bytes without copying, so the span is valid only while that
// string lives. Every caller here passes it to consume in the same expression, or while the source
// string is still in scope.
std::span<const std::byte> bytes(const std::string& s) {
    return {reinterpret_cast<const std::byte*>(s.data()), s.size()};
}

// Feeds input whole, or one byte at a time.
template <class Parser>
void feed(Parser& parser, const std::string& input, bool byteWise) {
    // Whole: a single consume call receives every byte.
    if (!byteWise) {
        parser.consume(bytes(input));
        return;
    }
    // Byte-wise: each call gets a one-byte subspan of the same string. A token split across calls,
    // such as a lone CR or half a field name, must be carried over by the parser for the
    // expectations to hold.
    for (size_t i = 0; i < input.size(); ++i) parser.consume(bytes(input).subspan(i, 1));
}

using Result = RequestHeadParser::Result;
using Pac = RequestHeadParser::PacPath;
using Body = RequestHeadParser::Body;

// One request-head case. Offsets are byte counts from the start of the input, and the table uses 0
// for an offset the parser never reached. Values set before a failure keep them: nulInHeader
// expects requestLineEnd 24 and isConnect true on a bad result.
struct HeadCase {
    const char* name;
    std::string input;
    Result result;
    size_t requestLineEnd;
    size_t headEnd;
    bool isConnect;
    Pac pac;
    // Only the exact spelling Proxy-Authorization is expected to set this; credentialsLowerCase
    // expects false.
    bool hasProxyAuthorization;
};

// gtest finds this through argument lookup, so a failing parameter prints as its case name instead
// of a dump of the struct.
void PrintTo(const HeadCase& c, std::ostream* os) { *os << c.name; }

class RequestHeadParserCases : public ::testing::TestWithParam<HeadCase> {};

TEST_P(RequestHeadParserCases, ReadsWhatTheProxyNeeds) {
    const auto& c = GetParam();
    // Whole, and one byte at a time: the outcome must not depend on how bytes arrive.
    for (bool byteWise : {false, true}) {
        // A fresh parser for each mode, so the byte-wise run cannot see state left by the whole
        // run.
        RequestHeadParser parser;
        feed(parser, c.input, byteWise);
        // It is set after feeding but still labels every EXPECT below, which tells the two runs
        // apart in a failure.
        SCOPED_TRACE(byteWise ? "byte-wise" : "whole");
        EXPECT_EQ(parser.result(), c.result);
        EXPECT_EQ(parser.requestLineEnd(), c.requestLineEnd);
        EXPECT_EQ(parser.headEnd(), c.headEnd);
        EXPECT_EQ(parser.isConnect(), c.isConnect);
        EXPECT_EQ(parser.pacPath(), c.pac);
        EXPECT_EQ(parser.hasProxyAuthorization(), c.hasProxyAuthorization);
    }
}

// Worked offset for credentials: Proxy-Authorization: Basic eA== with its CR LF is 33 bytes, so
// headEnd is 29 + 33 + 2 = 64.
const std::string get = "GET http://a.test/ HTTP/1.1\r\n";  // 29 bytes

// Worked offsets for plain: Host: a.test with CR LF adds 14 bytes, reaching 43, and the empty line
// gives headEnd 45; the trailing body is left unread. For leadingEmptyLines the skipped empty
// lines still count, giving 4 + 16 = 20 and then 22. A pac path is expected only for GET with an
// origin-form target, and a query does not stop it. A request line that appears inside a body is
// never seen as one.
INSTANTIATE_TEST_SUITE_P(
    Heads, RequestHeadParserCases,
    ::testing::Values(
        HeadCase{"plain", get + "Host: a.test\r\n\r\nbody", Result::good, 29, 45, false, Pac::none, false},
        HeadCase{"lineOnly", get, Result::indeterminate, 29, 0, false, Pac::none, false},
        HeadCase{"partialLine", "GET http://a.t", Result::indeterminate, 0, 0, false, Pac::none, false},
        HeadCase{"credentials", get + "Proxy-Authorization: Basic eA==\r\n\r\n", Result::good, 29, 64, false, Pac::none,
                 true},
        HeadCase{"credentialsLowerCase", get + "proxy-authorization: Basic eA==\r\n\r\n", Result::good, 29, 64, false,
                 Pac::none, false},
        HeadCase{"credentialsNameInValue", get + "X-Note: Proxy-Authorization:\r\n\r\n", Result::good, 29, 61, false,
                 Pac::none, false},
        HeadCase{"credentialsNameLonger", get + "Proxy-Authorization-X: a\r\n\r\n", Result::good, 29, 57, false,
                 Pac::none, false},
        HeadCase{"connect", "CONNECT a.test:443 HTTP/1.1\r\n\r\nTLS", Result::good, 29, 31, true, Pac::none, false},
        HeadCase{"connectWithoutVersion", "CONNECT a.test:443\r\n\r\n", Result::bad, 0, 0, false, Pac::none, false},
        HeadCase{"connectWithoutTarget", "CONNECT\r\n\r\n", Result::bad, 0, 0, false, Pac::none, false},
        HeadCase{"pacMain", "GET /vlx.pac HTTP/1.1\r\n", Result::indeterminate, 23, 0, false, Pac::main, false},
        HeadCase{"pacWithQuery", "GET /vlx.pac?x=1 HTTP/1.1\r\n", Result::indeterminate, 27, 0, false, Pac::main,
                 false},
        HeadCase{"pacLocal", "GET /vlxLocal.pac HTTP/1.1\r\n\r\n", Result::good, 28, 30, false, Pac::local, false},
        HeadCase{"pacExternal", "GET /vlxExternal.pac HTTP/1.1\r\n", Result::indeterminate, 31, 0, false, Pac::external,
                 false},
        HeadCase{"pacByHead", "HEAD /vlx.pac HTTP/1.1\r\n", Result::indeterminate, 24, 0, false, Pac::none, false},
        HeadCase{"pacInBody", "POST http://a.test/ HTTP/1.1\r\n\r\nGET /vlx.pac HTTP/1.1\r\n", Result::good, 30, 32,
                 false, Pac::none, false},
        // A line ends with CR LF only: a remote that reads a bare LF as part of a line would
        // find other fields, another body length, or the credentials in the request line.
        HeadCase{"pacWithBareLineFeeds", "GET /vlx.pac HTTP/1.0\n\n", Result::bad, 0, 0, false, Pac::none, false},
        HeadCase{"bareLineFeedAfterTheRequestLine", "GET / HTTP/1.1\nHost: a\r\n\r\n", Result::bad, 0, 0, false,
                 Pac::none, false},
        HeadCase{"bareLineFeedAfterAField", get + "Host: a\nContent-Length: 5\r\n\r\n", Result::bad, 29, 0, false,
                 Pac::none, false},
        HeadCase{"bareLineFeedAsTheEndOfTheHead", get + "Host: a\r\n\n", Result::bad, 29, 0, false, Pac::none, false},
        HeadCase{"bareLineFeedBeforeTheRequestLine", "\nGET / HTTP/1.1\r\n\r\n", Result::bad, 0, 0, false, Pac::none,
                 false},
        HeadCase{"leadingEmptyLines", "\r\n\r\nGET / HTTP/1.1\r\n\r\n", Result::good, 20, 22, false, Pac::none, false},
        HeadCase{"socksGreeting", std::string("\x05\x01\x00", 3), Result::bad, 0, 0, false, Pac::none, false},
        HeadCase{"tlsHello", std::string("\x16\x03\x01\x02\x00", 5), Result::bad, 0, 0, false, Pac::none, false},
        HeadCase{"leadingSpace", " GET / HTTP/1.1\r\n", Result::bad, 0, 0, false, Pac::none, false},
        HeadCase{"nulInTarget", std::string("GET /a\0b HTTP/1.1\r\n", 19), Result::bad, 0, 0, false, Pac::none, false},
        HeadCase{"nulInHeader", std::string("CONNECT a:443 HTTP/1.1\r\nX-A: a\0b\r\n", 34), Result::bad, 24, 0, true,
                 Pac::none, false},
        HeadCase{"bareCarriageReturn", get + "X: a\rb\r\n\r\n", Result::bad, 29, 0, false, Pac::none, false},
        HeadCase{"headerWithoutColon", get + "broken\r\n\r\n", Result::bad, 29, 0, false, Pac::none, false},
        HeadCase{"spaceBeforeColon", get + "Host : a\r\n\r\n", Result::bad, 29, 0, false, Pac::none, false},
        HeadCase{"foldedLine", get + "X: a\r\n b\r\n\r\n", Result::bad, 29, 0, false, Pac::none, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Requests the relay never passes on: a CONNECT whose target is not host:port, TRACE,
// and Transfer-Encoding on HTTP/1.0. Whole and byte by byte.
TEST(RequestHeadParser, RefusesHandOversAndTransferCodingsOnHttp10) {
    // methodNotAllowed is expected true only for the exact method TRACE; TRACES parses as an
    // ordinary method.
    struct Case {
        std::string head;
        Result result;
        bool methodNotAllowed;
    };
    // The CONNECT rows differ only in the target, so each verdict comes from the target alone.
    const auto connect = [](const std::string& target) { return "CONNECT " + target + " HTTP/1.1\r\n\r\n"; };
    // Targets accepted are host:port or a bracketed IPv6 literal with a port. The rows refuse a
    // scheme, path, query, user part, percent sign, second colon, missing host or port, port 65536
    // and leading zeros in the port, although Content-Length accepts leading zeros. On HTTP/1.0
    // any Transfer-Encoding is refused, while Content-Length is still accepted.
    const Case cases[] = {
        {connect("a.test:443"), Result::good, false},
        {connect("127.0.0.1:8080"), Result::good, false},
        {connect("[::1]:443"), Result::good, false},
        {connect("[2001:db8::a.b]:65535"), Result::good, false},
        {connect("xn--bcher-kva.example:1"), Result::good, false},
        {connect("http://a.test:443/"), Result::bad, false},
        {connect("http://a.test:443"), Result::bad, false},
        {connect("a.test"), Result::bad, false},
        {connect("a.test:"), Result::bad, false},
        {connect(":443"), Result::bad, false},
        {connect("a.test:443/"), Result::bad, false},
        {connect("a.test:443?x"), Result::bad, false},
        {connect("a.test:65536"), Result::bad, false},
        {connect("a.test:000443"), Result::bad, false},
        {connect("user@a.test:443"), Result::bad, false},
        {connect("a.test:443:1"), Result::bad, false},
        {connect("[::1]"), Result::bad, false},
        {connect("[::1]x:443"), Result::bad, false},
        {connect("a%2e.test:443"), Result::bad, false},
        {connect("*"), Result::bad, false},
        {"GET http://a.test:443/ HTTP/1.1\r\n\r\n", Result::good, false},
        {"TRACE / HTTP/1.1\r\n\r\n", Result::bad, true},
        {"TRACE http://a.test/ HTTP/1.1\r\nMax-Forwards: 0\r\n\r\n", Result::bad, true},
        {"TRACES / HTTP/1.1\r\n\r\n", Result::good, false},
        {"POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n", Result::bad, false},
        {"POST / HTTP/1.0\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", Result::bad, false},
        {"POST / HTTP/1.0\r\nContent-Length: 3\r\n\r\n", Result::good, false},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", Result::good, false},
    };
    for (const auto& c : cases) {
        for (const bool byteWise : {false, true}) {
            RequestHeadParser parser;
            feed(parser, c.head, byteWise);
            EXPECT_EQ(parser.result(), c.result) << c.head << (byteWise ? " byte-wise" : "");
            EXPECT_EQ(parser.methodNotAllowed(), c.methodNotAllowed) << c.head;
            // None of these heads is refused for its version, HTTP/1.0 included, so a bad result
            // here comes from the target, the method or the transfer coding.
            EXPECT_FALSE(parser.unsupportedVersion()) << c.head;
        }
    }
}

TEST(RequestHeadParser, StopsAtTheEndOfTheHead) {
    RequestHeadParser parser;
    std::string input = "GET / HTTP/1.1\r\n\r\nGARBAGE\x01\x02";
    // The head ends at 16 + 2 = 18 bytes, so consume returns good with the trailing garbage left
    // unread.
    EXPECT_EQ(parser.consume(bytes(input)), Result::good);
    EXPECT_EQ(parser.consumed(), 18u);
    // Once good, a later consume reads nothing more: the result stays good and consumed stays at
    // 18.
    EXPECT_EQ(parser.consume(bytes("more")), Result::good);
    EXPECT_EQ(parser.consumed(), 18u);
}

TEST(RequestHeadParser, ResetReadsTheNextHeadAfresh) {
    RequestHeadParser parser;
    parser.consume(bytes("CONNECT a:1 HTTP/1.1\r\nProxy-Authorization: x\r\nUpgrade: y\r\nContent-Length: 3\r\n\r\n"));
    ASSERT_EQ(parser.result(), Result::good);
    // reset must clear everything the first head set: CONNECT, credentials, Upgrade and length 3.
    // Each EXPECT below checks one of them against the second head.
    parser.reset();
    parser.consume(bytes("GET / HTTP/1.1\r\nContent-Length: 4\r\n\r\n"));
    EXPECT_EQ(parser.result(), Result::good);
    EXPECT_FALSE(parser.isConnect());
    EXPECT_FALSE(parser.hasProxyAuthorization());
    EXPECT_FALSE(parser.hasUpgrade());
    EXPECT_EQ(parser.contentLength(), 4u);
}

// One framing case. The suite wraps fields in a request line and the empty line. Body, length and
// upgrade are compared only when the result is good, so for bad rows they are not checked.
struct FramingCase {
    const char* name;
    std::string fields;  // header lines between the request line and the empty line
    Result result;
    Body body;
    uint64_t length;
    bool upgrade;
};

void PrintTo(const FramingCase& c, std::ostream* os) { *os << c.name; }

class RequestHeadParserFraming : public ::testing::TestWithParam<FramingCase> {};

TEST_P(RequestHeadParserFraming, ReadsWhereTheBodyEndsOrRefusesAmbiguity) {
    const auto& c = GetParam();
    for (bool byteWise : {false, true}) {
        RequestHeadParser parser;
        // Every row gets the same POST request line and closing CR LF, so only the fields decide
        // the outcome.
        feed(parser, "POST http://a.test/ HTTP/1.1\r\n" + c.fields + "\r\n", byteWise);
        SCOPED_TRACE(byteWise ? "byte-wise" : "whole");
        // ASSERT ends this mode on a wrong verdict, so body checks never run on an unexpected
        // result.
        ASSERT_EQ(parser.result(), c.result);
        if (c.result != Result::good) continue;
        EXPECT_EQ(parser.body(), c.body);
        EXPECT_EQ(parser.contentLength(), c.length);
        EXPECT_EQ(parser.hasUpgrade(), c.upgrade);
    }
}

// Shared by the request and answer suites. Content-Length is decimal digits with optional spaces
// or tabs around them and leading zeros allowed, up to 9223372036854775807. Repeats or comma lists
// must all be equal, and zero means no body. Transfer-Encoding must end with one bare chunked
// token, possibly on a later line. Chunked twice, chunked not last, parameters, quotes or a lone
// other coding are bad, and so is a length together with chunked. Upgrade is recognised in any
// case and leaves framing to the other fields.
const FramingCase framingCases[] = {
    FramingCase{"noBody", "Host: a\r\n", Result::good, Body::none, 0, false},
    FramingCase{"length", "Content-Length: 12\r\n", Result::good, Body::length, 12, false},
    FramingCase{"lengthAnyCaseWithSpaces", "content-LENGTH:  12 \t\r\n", Result::good, Body::length, 12, false},
    FramingCase{"lengthZero", "Content-Length: 0\r\n", Result::good, Body::none, 0, false},
    FramingCase{"lengthLeadingZeros", "Content-Length: 007\r\n", Result::good, Body::length, 7, false},
    FramingCase{"lengthRepeatedSame", "Content-Length: 5\r\nContent-Length: 5\r\n", Result::good, Body::length, 5,
                    false},
    FramingCase{"lengthLargest", "Content-Length: 9223372036854775807\r\n", Result::good, Body::length,
                    9223372036854775807ull, false},
    FramingCase{"lengthsDiffer", "Content-Length: 5\r\nContent-Length: 6\r\n", Result::bad, Body::none, 0, false},
    FramingCase{"lengthList", "Content-Length: 5, 5\r\n", Result::good, Body::length, 5, false},
    FramingCase{"lengthListAndField", "Content-Length: 5,5\r\nContent-Length: 5\r\n", Result::good, Body::length, 5,
                    false},
    FramingCase{"lengthListDiffers", "Content-Length: 5, 6\r\n", Result::bad, Body::none, 0, false},
    FramingCase{"lengthListEndsEmpty", "Content-Length: 5,\r\n", Result::bad, Body::none, 0, false},
    FramingCase{"lengthListStartsEmpty", "Content-Length: , 5\r\n", Result::bad, Body::none, 0, false},
    FramingCase{"lengthSigned", "Content-Length: +5\r\n", Result::bad, Body::none, 0, false},
    FramingCase{"lengthNegative", "Content-Length: -1\r\n", Result::bad, Body::none, 0, false},
    FramingCase{"lengthHex", "Content-Length: 0x10\r\n", Result::bad, Body::none, 0, false},
    FramingCase{"lengthEmpty", "Content-Length: \r\n", Result::bad, Body::none, 0, false},
    FramingCase{"lengthTwoNumbers", "Content-Length: 1 2\r\n", Result::bad, Body::none, 0, false},
    FramingCase{"lengthOverflows", "Content-Length: 9223372036854775808\r\n", Result::bad, Body::none, 0, false},
    FramingCase{"lengthOverflows64Bits", "Content-Length: 18446744073709551617\r\n", Result::bad, Body::none, 0,
                    false},
    FramingCase{"chunked", "Transfer-Encoding: chunked\r\n", Result::good, Body::chunked, 0, false},
    FramingCase{"chunkedAnyCase", "transfer-encoding:  CHUNKED \r\n", Result::good, Body::chunked, 0, false},
    FramingCase{"chunkedLast", "Transfer-Encoding: gzip, chunked\r\n", Result::good, Body::chunked, 0, false},
    FramingCase{"chunkedLastOverLines", "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", Result::good,
                    Body::chunked, 0, false},
    FramingCase{"chunkedNotLast", "Transfer-Encoding: chunked, gzip\r\n", Result::bad, Body::none, 0, false},
    FramingCase{"chunkedTwice", "Transfer-Encoding: chunked, chunked\r\n", Result::bad, Body::none, 0, false},
    FramingCase{"otherCodingOnly", "Transfer-Encoding: gzip\r\n", Result::bad, Body::none, 0, false},
    FramingCase{"identity", "Transfer-Encoding: identity\r\n", Result::bad, Body::none, 0, false},
    FramingCase{"codingEmpty", "Transfer-Encoding: \r\n", Result::bad, Body::none, 0, false},
    FramingCase{"chunkedWithParameter", "Transfer-Encoding: chunked;q=1\r\n", Result::bad, Body::none, 0, false},
    FramingCase{"chunkedMisspelt", "Transfer-Encoding: chunkedx\r\n", Result::bad, Body::none, 0, false},
    FramingCase{"chunkedSplitBySpace", "Transfer-Encoding: chun ked\r\n", Result::bad, Body::none, 0, false},
    FramingCase{"chunkedQuoted", "Transfer-Encoding: \"chunked\"\r\n", Result::bad, Body::none, 0, false},
    FramingCase{"lengthAndChunked", "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n", Result::bad, Body::none,
                    0, false},
    FramingCase{"chunkedAndLength", "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", Result::bad, Body::none,
                    0, false},
    FramingCase{"upgrade", "Connection: upgrade\r\nUpgrade: websocket\r\n", Result::good, Body::none, 0, true},
    FramingCase{"upgradeWithLength", "upgrade: h2c\r\nContent-Length: 3\r\n", Result::good, Body::length, 3, true},
};

// Row names become test names, so each must be unique and made only of letters and digits.
INSTANTIATE_TEST_SUITE_P(Framing, RequestHeadParserFraming, ::testing::ValuesIn(framingCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Answers read the same field lines with the same grammar: where a request's body would
// be refused as ambiguous so is an answer's. Two cases differ by design: an answer whose
// last coding is not chunked runs until the remote closes, and chunked beside a length is
// chunked (the length field is removed on the way).
class AnswerHeadParserFraming : public ::testing::TestWithParam<FramingCase> {};

TEST_P(AnswerHeadParserFraming, AgreesWithTheRequestSide) {
    const auto& c = GetParam();
    // The row's name selects the expectation, so renaming a row in framingCases changes which
    // branch it takes here.
    const std::string_view name = c.name;
    // These rows are refused on the request side because the last coding is not a lone chunked; an
    // answer is expected to be good and run until close. chunkedTwice, chunkedSplitBySpace and
    // chunkedQuoted are not listed, so answers must refuse them just as requests do.
    const bool untilClose = name == "chunkedNotLast" || name == "otherCodingOnly" || name == "identity" ||
                            name == "codingEmpty" || name == "chunkedWithParameter" || name == "chunkedMisspelt";
    const std::string head = "HTTP/1.1 200 OK\r\n" + c.fields + "\r\n";
    // A piece size of 1 is byte-wise; head.size() is one call with the whole head.
    for (size_t piece : {size_t{1}, head.size()}) {
        AnswerHeadParser parser;
        for (size_t at = 0; at < head.size(); at += piece) {
            const std::string part = head.substr(at, piece);
            // Each part is a fresh copy, and the span views it only for this call.
            parser.consume({reinterpret_cast<const std::byte*>(part.data()), part.size()});
        }
        if (untilClose) {
            ASSERT_EQ(parser.result(), AnswerHeadParser::Result::good);
            EXPECT_EQ(parser.body(), AnswerHeadParser::Body::untilClose);
            continue;
        }
        // A length beside chunked is refused in a request, but an answer is read as chunked in
        // either order.
        if (name == "lengthAndChunked" || name == "chunkedAndLength") {
            ASSERT_EQ(parser.result(), AnswerHeadParser::Result::good);
            EXPECT_EQ(parser.body(), AnswerHeadParser::Body::chunked);
            continue;
        }
        // The two parsers have their own Result types, so only good against not good is compared.
        ASSERT_EQ(parser.result() == AnswerHeadParser::Result::good, c.result == Result::good);
        if (c.result != Result::good) continue;
        // A request without a length has no body; an answer without one runs until close.
        const bool hasLength = c.fields.find("ength") != std::string::npos || c.fields.find("ENGTH") != std::string::npos;
        switch (c.body) {
        case Body::chunked: EXPECT_EQ(parser.body(), AnswerHeadParser::Body::chunked); break;
        case Body::length:
        case Body::none:
            // Worked cases: lengthZero is none for a request but length 0 for an answer. noBody
            // and upgrade have no length, so they run until close with contentLength 0.
            // upgradeWithLength gives length 3.
            EXPECT_EQ(parser.body(), hasLength ? AnswerHeadParser::Body::length : AnswerHeadParser::Body::untilClose);
            EXPECT_EQ(parser.contentLength(), c.length);
            break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Framing, AnswerHeadParserFraming, ::testing::ValuesIn(framingCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ChunkedBodyParser, FindsTheEndOfTheBodyAndChecksOnlyFraming) {
    using R = ChunkedBodyParser::Result;
    struct Case {
        std::string input;
        R result;
        size_t bodyLength;  // where the body ends, when good
    };
    // 300 is 12C in hex, so that case is 5 + 300 + 2 + 5 = 312 bytes: size line, data, its CR LF,
    // then the last chunk with the empty line.
    const std::string data(300, '\0');  // chunk data is never looked at, NUL bytes included
    // Worked length: 5 CR LF hello CR LF 0 CR LF CR LF is 3 + 5 + 2 + 3 + 2 = 15, and NEXT after
    // the end is not consumed. A size may have leading zeros and spaces before an extension. It
    // may not have a leading space, a sign, 0x, or a space right before the line end.
    // 7fffffffffffffff is the largest size accepted.
    const Case cases[] = {
        {"0\r\n\r\nNEXT", R::good, 5},
        {"5\r\nhello\r\n0\r\n\r\n", R::good, 15},
        {"12C\r\n" + data + "\r\n0\r\n\r\n", R::good, 312},
        {"5;name=value;x=\"q\"\r\nhello\r\n0\r\n\r\n", R::good, 32},
        {"5 ;ext\r\nhello\r\n0\r\n\r\n", R::good, 20},
        {"a\r\n0123456789\r\n0\r\nTrailer-One: 1\r\nTrailer-Two: 2\r\n\r\n", R::good, 52},
        {"000000000000000000005\r\nhello\r\n0\r\n\r\n", R::good, 35},
        {"7fffffffffffffff\r\n", R::indeterminate, 0},
        {"5\r\nhel", R::indeterminate, 0},
        {"0\r\nTrailer: 1\r\n", R::indeterminate, 0},
        {"8000000000000000\r\n", R::bad, 0},
        {"10000000000000000\r\n", R::bad, 0},
        {"0x5\r\nhello\r\n0\r\n\r\n", R::bad, 0},
        {"-5\r\n", R::bad, 0},
        {"\r\n", R::bad, 0},
        {"g\r\n", R::bad, 0},
        {" 5\r\n", R::bad, 0},
        {"5 \r\nhello\r\n", R::bad, 0},
        {"5\r\nhelloX\r\n", R::bad, 0},
        {"5\rX", R::bad, 0},
        {std::string("5;a\0b\r\n", 7), R::bad, 0},
        {"0\r\nTrailer 1\r\n\r\n", R::bad, 0},
        {"0\r\nTrailer: 1\n\r\n", R::bad, 0},
        {"0\r\nTrailer: 1\r\n\n", R::bad, 0},
        {"0\r\n folded: 1\r\n\r\n", R::bad, 0},
        // Bare line feeds, wherever a chunked body has a line end.
        {"5\nhello\r\n0\r\n\r\n", R::bad, 0},
        {"5;e=1\nhello\r\n0\r\n\r\n", R::bad, 0},
        {"5\r\nhello\n0\r\n\r\n", R::bad, 0},
        {"5\r\nhello\r\n0\r\nT: 1\n\r\n", R::bad, 0},
        {"5\r\nhello\r\n0\r\n\n", R::bad, 0},
    };
    for (const auto& c : cases) {
        for (bool byteWise : {false, true}) {
            ChunkedBodyParser parser;
            feed(parser, c.input, byteWise);
            EXPECT_EQ(parser.result(), c.result) << c.input.substr(0, 40) << (byteWise ? " byte-wise" : "");
            // consumed and checked must both stop exactly at the end of the body; neither is
            // compared for bad or unfinished input.
            if (c.result == R::good) {
                EXPECT_EQ(parser.consumed(), c.bodyLength) << c.input.substr(0, 40);
                EXPECT_EQ(parser.checked(), c.bodyLength) << c.input.substr(0, 40);
            }
        }
    }
}

TEST(ChunkedBodyParser, ChecksDataAsSoonAsItsSizeLineIsGoodButNotTheNextSizeLine) {
    ChunkedBodyParser parser;
    // checked counts the bytes vouched for so far. 5;e=1 CR LF is 7 bytes, and the data bytes
    // after a good size line count at once: 7 + 2 = 9.
    parser.consume(bytes("5;e=1\r\nhe"));
    EXPECT_EQ(parser.checked(), 9u);
    // Fifteen bytes in all: the rest of the data reaches 12, while the CR LF after it and the lone
    // 1 wait.
    parser.consume(bytes("llo\r\n1"));
    EXPECT_EQ(parser.checked(), 12u) << "the line end after the data and a partial size line are not checked";
    parser.consume(bytes("\r\n"));
    EXPECT_EQ(parser.checked(), 17u);
    // The chunk x (18), its CR LF (20) and 0 CR LF (23) are checked. The trailer T: 1 CR LF, bytes
    // 23 to 29, waits for the end.
    parser.consume(bytes("x\r\n0\r\nT: 1\r\n"));
    EXPECT_EQ(parser.checked(), 23u) << "trailers are checked only as a whole";
    // The final empty line ends the body at 29 + 2 = 31 and checks everything.
    EXPECT_EQ(parser.consume(bytes("\r\n")), ChunkedBodyParser::Result::good);
    EXPECT_EQ(parser.checked(), 31u);
}

struct StatusCase {
    std::string input;
    StatusLineParser::Result result;
    // Compared only for good rows, so the code in other rows is not checked.
    int code;
};

TEST(StatusLineParser, ReadsTheStatusCodeFromTheStatusLineOnly) {
    using R = StatusLineParser::Result;
    // The rows accept HTTP/1.0 and HTTP/1.1 in upper case, and refuse HTTP/2 and lower case. The
    // version is followed by at least one space and exactly three digits from 100 to 599. The
    // reason is optional, the line must end with CR LF, and field lines after it are never read
    // for a code.
    const StatusCase cases[] = {
        {"HTTP/1.1 200 Connection established\r\n\r\n", R::good, 200},
        {"HTTP/1.0 200\r\n", R::good, 200},
        {"HTTP/1.0 200\n", R::bad, 0},
        {"HTTP/1.1 204 No Content\r\n", R::good, 204},
        {"HTTP/1.1 407 Proxy Authentication Required\r\n", R::good, 407},
        {"HTTP/1.1 403 Forbidden\r\nX-Note: 200\r\n\r\n", R::good, 403},
        {"HTTP/1.1  200 OK\r\n", R::good, 200},
        {"HTTP/1.1 20", R::indeterminate, 0},
        {"HT", R::indeterminate, 0},
        {"HTTP/1.1 2000 OK\r\n", R::bad, 0},
        {"HTTP/1.1 100 Continue\r\n", R::good, 100},
        {"HTTP/1.1 599 Last\r\n", R::good, 599},
        {"HTTP/1.1 600 Beyond\r\n", R::bad, 0},
        {"HTTP/1.1 099 Below\r\n", R::bad, 0},
        {"HTTP/1.1 000\r\n", R::bad, 0},
        {"HTTP/1.1 OK 200\r\n", R::bad, 0},
        {"HTTP/2 200\r\n", R::bad, 0},
        {"HTTP/1.1200 OK\r\n", R::bad, 0},
        {"SSH-2.0-OpenSSH\r\n", R::bad, 0},
        {"http/1.1 200 OK\r\n", R::bad, 0},
    };
    for (const auto& c : cases) {
        for (bool byteWise : {false, true}) {
            StatusLineParser parser;
            feed(parser, c.input, byteWise);
            EXPECT_EQ(parser.result(), c.result) << c.input;
            // statusCode is read only for good rows; indeterminate and bad rows check the result
            // alone.
            if (c.result == R::good) {
                EXPECT_EQ(parser.statusCode(), c.code) << c.input;
            }
        }
    }
}

}  // namespace
}  // namespace vlx
