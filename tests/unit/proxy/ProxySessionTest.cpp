/*
 * Tests ProxySession's relaying between a client side and an upstream side: inserting the
 * credentials line into request heads, framing request and answer bodies, refusing with local
 * error answers, holding bytes behind CONNECT and upgrade requests, shutdown order, flow control
 * and pool reuse. Loop plays the event loop. read copies bytes into the slices from readSpace and
 * commits them, write drains output in capped pieces and commits what it took, and connect answers
 * the session's request for an upstream. replay sends a whole client stream through a Loop in
 * reads of a chosen size and drains both sides after each read.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "proxy/ProxySession.h"

namespace vlx {
namespace {

using Side = ProxySession::Side;
using Request = ProxySession::Request;

// The credentials line the session inserts directly after each request line; expected outputs are
// built by splicing it in the same way.
constexpr std::string_view authLine = "Proxy-Authorization: Basic dTpw\r\n";
// connectWithCredentials below is this head with authLine spliced in after its request line.
const std::string connectHead = "CONNECT tls.test:443 HTTP/1.1\r\nHost: tls.test:443\r\n\r\n";
const std::string connectWithCredentials =
    "CONNECT tls.test:443 HTTP/1.1\r\nProxy-Authorization: Basic dTpw\r\nHost: tls.test:443\r\n\r\n";

// Plays the event loop around one session: bytes in from either side, writes out to
// either side, with a cap on how much one write may take.
class Loop {
public:
    // Each Loop owns its pool unless given a shared one; default Limits apply unless a test sets
    // them.
    explicit Loop(std::string_view auth = authLine, ProxySession::Limits limits = {})
        : session(ownPool, auth, limits) {}
    // A loop whose session takes its blocks from a pool shared with other loops.
    explicit Loop(BufferPool& shared) : session(shared, authLine) {}

    // One read from side, as large as the session allows; the bytes it took.
    size_t read(Side side, std::string_view data) {
        // A single read: the session may offer less space than data holds, so the return value
        // tells callers how much to drop from their input.
        MutableSlices space;
        session.readSpace(side, space);
        size_t copied = 0;
        for (auto s : space) {
            size_t take = std::min(s.size(), data.size() - copied);
            std::memcpy(s.data(), data.data() + copied, take);
            copied += take;
        }
        // An empty space list means the session is not reading; nothing is committed and 0 is
        // returned, which readAll and the read loops treat as a stop.
        if (!space.empty()) session.commitRead(side, copied);
        return copied;
    }
    // Reads all of data from side in as many reads as it takes; false when reading stopped.
    bool readAll(Side side, std::string_view data) {
        // Gives up at the first read that takes nothing, for example once the session has refused
        // the stream or hit its high water mark.
        while (!data.empty()) {
            size_t n = read(side, data);
            if (n == 0) return false;
            data.remove_prefix(n);
        }
        return true;
    }
    // Writes to side what the session gives, maxWrite bytes per write, until it gives
    // nothing or maxTotal bytes have gone.
    std::string write(Side side, size_t maxWrite = SIZE_MAX, size_t maxTotal = SIZE_MAX) {
        std::string out;
        for (;;) {
            ConstSlices slices;
            session.output(side, slices);
            // Stops when the session offers nothing or the total cap is reached. The cap is
            // checked before a write, so out never exceeds maxTotal.
            if (slices.empty() || out.size() == maxTotal) return out;
            // For example, with maxWrite 7 and 3 bytes left under maxTotal, the budget is 3 and
            // only 3 bytes are taken from the slices.
            size_t budget = std::min(maxWrite, maxTotal - out.size()), written = 0;
            for (auto s : slices) {
                size_t take = std::min(s.size(), budget);
                out.append(reinterpret_cast<const char*>(s.data()), take);
                budget -= take;
                written += take;
                if (budget == 0) break;
            }
            // Commits only what was taken, which can be less than offered; this exercises the
            // session's handling of partial writes.
            session.commitWrite(side, written);
        }
    }
    // Fails unless the session has just asked for an upstream, which needs a whole, accepted head.
    void connect() {
        ASSERT_EQ(session.takeRequest(), Request::connectUpstream);
        session.upstreamConnected();
    }
    // A CONNECT request with early bytes behind it; its head has gone to the remote.
    void connectSent(const std::string& early) {
        // The head and the early bytes arrive in one read, so the early bytes sit in the same
        // buffer behind the head.
        read(Side::client, connectHead + early);
        connect();
        write(Side::upstream);
    }

    // Must stay declared before session: members are built in declaration order and the first
    // constructor passes ownPool to session. The shared-pool constructor still builds ownPool but
    // leaves it unused.
    BufferPool ownPool;
    ProxySession session;
};

const std::string getRequest = "GET http://a.test/ HTTP/1.1\r\nHost: a.test\r\n\r\n";
const std::string getWithCredentials =
    "GET http://a.test/ HTTP/1.1\r\nProxy-Authorization: Basic dTpw\r\nHost: a.test\r\n\r\n";

// The head is complete before the upstream exists, so the line is inserted while the bytes wait.
TEST(ProxySession, InsertsCredentialsAfterFirstLineEnd) {
    Loop loop;
    loop.read(Side::client, getRequest);
    loop.connect();
    EXPECT_EQ(loop.write(Side::upstream), getWithCredentials);
}

struct RewriteCase {
    const char* name;
    std::string_view auth;
    std::vector<std::string> reads;  // client reads before the upstream connection is up
    std::string expected;            // what the remote receives
};

// Lets gtest print a case by its name alone in failure messages.
void PrintTo(const RewriteCase& c, std::ostream* os) { *os << c.name; }

class ProxySessionRewrites : public ::testing::TestWithParam<RewriteCase> {};

TEST_P(ProxySessionRewrites, RemoteReceives) {
    const auto& c = GetParam();
    // Each case is checked with unbounded writes and with writes of 1 and 7 bytes, so the inserted
    // line must come out right however the output is cut.
    for (size_t maxWrite : {SIZE_MAX, size_t{1}, size_t{7}}) {
        Loop loop(c.auth);
        // Every read must be taken in full before the upstream is up, or the case fails at once.
        for (const auto& r : c.reads) ASSERT_TRUE(loop.readAll(Side::client, r));
        loop.connect();
        EXPECT_EQ(loop.write(Side::upstream, maxWrite), c.expected) << "writes of " << maxWrite;
    }
}

// The cases show the rules: a Proxy-Authorization field already in the head stops the insertion,
// even when it comes in a later read than the request line; a lower-case name does not stop it; an
// empty auth string changes nothing; a body is passed unchanged, and the request after it gets its
// own line.
INSTANTIATE_TEST_SUITE_P(
    Requests, ProxySessionRewrites,
    ::testing::Values(
        RewriteCase{"lineInPieces",
                    authLine,
                    {"GE", "T http://a.te", "st/ HTTP/1.1\r", "\nHost: a.test\r\n\r", "\n"},
                    getWithCredentials},
        RewriteCase{"credentialsPresent",
                    authLine,
                    {"GET / HTTP/1.1\r\nProxy-Authorization: Basic other\r\n\r\n"},
                    "GET / HTTP/1.1\r\nProxy-Authorization: Basic other\r\n\r\n"},
        RewriteCase{"credentialsInAnotherCase",
                    authLine,
                    {"GET / HTTP/1.1\r\nproxy-authorization: Basic other\r\n\r\n"},
                    "GET / HTTP/1.1\r\nProxy-Authorization: Basic dTpw\r\nproxy-authorization: Basic other\r\n\r\n"},
        RewriteCase{"credentialsAfterAFirstRead",
                    authLine,
                    {"GET / HTTP/1.1\r\nHost: a\r\n", "Proxy-Authorization: Basic other\r\n\r\n"},
                    "GET / HTTP/1.1\r\nHost: a\r\nProxy-Authorization: Basic other\r\n\r\n"},
        RewriteCase{"noCredentialsConfigured", "", {getRequest}, getRequest},
        RewriteCase{"bodyUntouchedAndSecondRequestToo",
                    authLine,
                    {"POST http://a.test/ HTTP/1.1\r\nContent-Length: 4\r\n\r\nbody" + getRequest},
                    "POST http://a.test/ HTTP/1.1\r\nProxy-Authorization: Basic dTpw\r\nContent-Length: "
                    "4\r\n\r\nbody" +
                        getWithCredentials}),
    [](const auto& info) { return std::string(info.param.name); });

// A second request read after the first has gone still gets the line; the check covers more than
// the first head.
TEST(ProxySession, LaterReadsGetTheLineInEachRequest) {
    Loop loop;
    loop.read(Side::client, getRequest);
    loop.connect();
    loop.write(Side::upstream);
    loop.read(Side::client, getRequest);
    EXPECT_EQ(loop.write(Side::upstream), getWithCredentials);
}

// What each side receives when the client's bytes arrive in reads of readSize and the
// loop writes at most maxWrite bytes at once, the upstream connecting as soon as asked.
struct Outcome {
    // All bytes written to the remote, in order, across every drain replay made.
    std::string upstream;
    std::string client;
    // Set only when takeRequest returned connectUpstream, so refused first requests leave it
    // false.
    bool remoteAsked = false;
};

// The upstream connects on the same pass in which the session asks for it, so no bytes wait on a
// slow connect.
Outcome replay(std::string_view stream, size_t readSize, size_t maxWrite, std::string_view auth = authLine) {
    Loop loop(auth);
    Outcome out;
    while (!stream.empty()) {
        // The read may take fewer than readSize bytes; only n bytes are dropped from the stream
        // below.
        const size_t n = loop.read(Side::client, stream.substr(0, readSize));
        if (loop.session.takeRequest() == Request::connectUpstream) {
            loop.session.upstreamConnected();
            out.remoteAsked = true;
        }
        out.upstream += loop.write(Side::upstream, maxWrite);
        out.client += loop.write(Side::client, maxWrite);
        // A read that took nothing means the session has stopped reading the client, so the rest
        // of the stream is never offered.
        if (n == 0) break;
        stream.remove_prefix(n);
    }
    return out;
}

const std::string withLine(const std::string& request) {
    // The search starts after any leading CR and LF bytes, so an empty line before a request is
    // kept in front of it. For "\r\nGET ...\r\n", find_first_not_of gives 2 and the line goes
    // after the LF that ends the GET line.
    const size_t lineEnd = request.find('\n', request.find_first_not_of("\r\n")) + 1;
    return request.substr(0, lineEnd) + std::string(authLine) + request.substr(lineEnd);
}

struct StreamCase {
    const char* name;
    std::vector<std::string> requests;  // as the client sends them, back to back
    std::vector<bool> getsLine;         // per request: the credentials line is inserted
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class ProxySessionStreams : public ::testing::TestWithParam<StreamCase> {};

TEST_P(ProxySessionStreams, EveryRequestGetsTheLineAndEveryByteArrivesInOrder) {
    const auto& c = GetParam();
    std::string sent, expected;
    for (size_t i = 0; i < c.requests.size(); ++i) {
        sent += c.requests[i];
        // Each request's expected bytes are the request itself, or the request with the line
        // spliced in when getsLine says so.
        expected += c.getsLine[i] ? withLine(c.requests[i]) : c.requests[i];
    }
    // Read sizes of 1, 7, 100 and 65536 cut heads, chunk lines and bodies at many different
    // points; every cut must give the same upstream bytes.
    for (size_t readSize : {size_t{1}, size_t{7}, size_t{100}, size_t{65536}}) {
        for (size_t maxWrite : {size_t{3}, SIZE_MAX}) {
            const Outcome out = replay(sent, readSize, maxWrite);
            EXPECT_EQ(out.upstream, expected) << "reads of " << readSize << ", writes of " << maxWrite;
            // No case draws a local answer, so the client gets nothing while no upstream bytes
            // come back.
            EXPECT_EQ(out.client, "");
        }
    }
}

// Content-Length 31 is the body's size in bytes, so the request-like body must pass as data
// without a line.
const std::string post =
    "POST http://a.test/p HTTP/1.1\r\nHost: a.test\r\nContent-Length: 31\r\n\r\n"
    "GET http://a.test/ HTTP/1.1\r\n\r\n";  // a body that looks like a request
// 1F is 31 in hex, the size of the request-like chunk data. The trailer field holds request-line
// text too, and the chunk extension is quoted.
const std::string chunked =
    "POST http://a.test/c HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n"
    "5;ext=\"x\"\r\nhello\r\n"
    "1F\r\nGET http://a.test/ HTTP/1.1\r\n\r\n\r\n"
    "0\r\nTrailer: GET / HTTP/1.1\r\n\r\n";
const std::string upgrade = "GET http://a.test/ws HTTP/1.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\n";
// The explicit length keeps the bytes past the embedded NUL in the string.
const std::string raw = std::string("\x81\x05hello\0GET / HTTP/1.1\r\n\r\n", 27);

// Cases with their own credentials get no line. After an upgrade or a later CONNECT nothing else
// is sent, since held bytes wait for an answer that never comes here. The last case sends 40
// identical requests and expects a line in every one.
INSTANTIATE_TEST_SUITE_P(
    Streams, ProxySessionStreams,
    ::testing::Values(
        StreamCase{"threeGets", {getRequest, getRequest, getRequest}, {true, true, true}},
        StreamCase{"postChunkedGet", {post, chunked, getRequest}, {true, true, true}},
        StreamCase{"chunkedWithExpectation",
                   {"PUT http://a.test/ HTTP/1.1\r\nExpect: 100-continue\r\nTransfer-Encoding: chunked\r\n\r\n"
                    "3\r\nabc\r\n0\r\n\r\n",
                    getRequest},
                   {true, true}},
        StreamCase{"ownCredentialsOnOneRequestOnly",
                   {getWithCredentials, getRequest, getWithCredentials},
                   {false, true, false}},
        StreamCase{"emptyLineBetweenRequests", {post, "\r\n" + getRequest}, {true, true}},
        StreamCase{
            "zeroLengthBody", {"POST http://a.test/ HTTP/1.1\r\nContent-Length: 0\r\n\r\n", getRequest}, {true, true}},
        StreamCase{
            "largeBody",
            {"PUT http://a.test/ HTTP/1.1\r\nContent-Length: 200000\r\n\r\n" + std::string(200000, '\n'), getRequest},
            {true, true}},
        StreamCase{"upgradeThenHeld", {upgrade}, {true}},
        StreamCase{"laterConnectThenHeld", {getRequest, "CONNECT a.test:443 HTTP/1.1\r\n\r\n"}, {true, true}},
        StreamCase{"pacPathOnALaterRequest", {getRequest, "GET /vlx.pac HTTP/1.1\r\n\r\n"}, {true, true}},
        StreamCase{"moreRequestsThanPendingLines", std::vector<std::string>(40, getRequest),
                   std::vector<bool>(40, true)}),
    [](const auto& info) { return std::string(info.param.name); });

// With an empty auth string, every request in a stream of heads, a body and chunks reaches the
// remote byte for byte.
TEST(ProxySession, NoCredentialsConfiguredLeavesEveryRequestUnchanged) {
    const std::string stream = getRequest + post + chunked + getRequest;
    EXPECT_EQ(replay(stream, 5, SIZE_MAX, "").upstream, stream);
}

struct RefusalCase {
    const char* name;
    std::string request;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class ProxySessionRefusals : public ::testing::TestWithParam<RefusalCase> {};

// The bare 400 status line and empty head that the session sends for a refused request.
const std::string badRequest = "HTTP/1.1 400 Bad Request\r\n\r\n";
const std::string okAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
// A request behind the refused one; none of its bytes may reach the remote.
const std::string smuggled = "GET http://evil.test/ HTTP/1.1\r\n\r\n";

TEST_P(ProxySessionRefusals, AnswersBadRequestAndForwardsNothingOfIt) {
    const auto& c = GetParam();
    for (size_t readSize : {size_t{1}, size_t{9}, size_t{65536}}) {
        // As the first request: the remote sees nothing at all.
        Outcome first = replay(c.request + smuggled, readSize, SIZE_MAX);
        EXPECT_EQ(first.upstream, "") << "reads of " << readSize;
        EXPECT_FALSE(first.remoteAsked) << "reads of " << readSize;
        EXPECT_EQ(first.client, badRequest) << "reads of " << readSize;

        // After a good request: the remote sees that one only, and the refusal follows
        // its answer.
        Loop later;
        const std::string stream = getRequest + c.request + smuggled;
        // Reading stops once the session no longer wants client bytes, which happens after the
        // refused head; the rest of the stream is never offered.
        for (size_t at = 0; at < stream.size() && later.session.wantsRead(Side::client);) {
            at += later.read(Side::client, std::string_view(stream).substr(at, readSize));
        }
        // The upstream connects only after every read, so the good request waited, and was framed
        // apart from the refused one.
        later.connect();
        EXPECT_EQ(later.write(Side::upstream), getWithCredentials) << "reads of " << readSize;
        EXPECT_EQ(later.write(Side::client), "") << "reads of " << readSize;
        later.read(Side::upstream, okAnswer);
        // The 400 comes only after the remote's whole answer to the good request, keeping answers
        // in request order.
        EXPECT_EQ(later.write(Side::client), okAnswer + badRequest) << "reads of " << readSize;
        EXPECT_TRUE(later.session.finished());
    }
}

// fields must end in CRLF; the function adds the empty line that ends the head, then the body as
// given.
std::string postWith(const std::string& fields, const std::string& body) {
    return "POST http://a.test/ HTTP/1.1\r\nHost: a.test\r\n" + fields + "\r\n" + body;
}

// Each case has ambiguous or malformed framing, a malformed request line or version, a forbidden
// byte, or a non-HTTP greeting. Each is refused with a 400 whether the bytes come one at a time,
// nine at a time, or all at once.
INSTANTIATE_TEST_SUITE_P(
    Smuggling, ProxySessionRefusals,
    ::testing::Values(
        RefusalCase{"lengthAndChunked", postWith("Content-Length: 5\r\nTransfer-Encoding: chunked\r\n", "0\r\n\r\n")},
        RefusalCase{"chunkedAndLength", postWith("Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", "0\r\n\r\n")},
        RefusalCase{"twoLengths", postWith("Content-Length: 5\r\nContent-Length: 0\r\n", "hello")},
        RefusalCase{"lengthNotDecimal", postWith("Content-Length: 0x5\r\n", "hello")},
        RefusalCase{"lengthSigned", postWith("Content-Length: +5\r\n", "hello")},
        RefusalCase{"lengthListDiffers", postWith("Content-Length: 5, 0\r\n", "hello")},
        RefusalCase{"lengthOverflows", postWith("Content-Length: 18446744073709551621\r\n", "hello")},
        RefusalCase{"chunkSizeNotHex", postWith("Transfer-Encoding: chunked\r\n", "0x5\r\nhello\r\n0\r\n\r\n")},
        RefusalCase{"chunkSizeOverflows",
                    postWith("Transfer-Encoding: chunked\r\n", "10000000000000005\r\nhello\r\n0\r\n\r\n")},
        RefusalCase{"chunkedNotLast", postWith("Transfer-Encoding: chunked, identity\r\n", "0\r\n\r\n")},
        RefusalCase{"otherCodingOnly", postWith("Transfer-Encoding: gzip\r\n", "0\r\n\r\n")},
        RefusalCase{"foldedCoding", postWith("Transfer-Encoding:\r\n chunked\r\n", "0\r\n\r\n")},
        RefusalCase{"nulInHeader", std::string("CONNECT a.test:443 HTTP/1.1\r\nX-A: a\0b\r\n\r\n", 41)},
        RefusalCase{"socksGreeting", std::string("\x05\x01\x00", 3)},
        RefusalCase{"bareCarriageReturn", "GET http://a.test/ HTTP/1.1\rHost: a\r\n\r\n"},
        RefusalCase{"connectInLowerCase", "connect a.test:443 HTTP/1.1\r\nHost: a\r\n\r\n"},
        RefusalCase{"connectAbsoluteForm", "CONNECT http://a.test:443/ HTTP/1.1\r\nHost: a\r\n\r\n"},
        RefusalCase{"connectWithoutPort", "CONNECT a.test HTTP/1.1\r\nHost: a\r\n\r\n"},
        RefusalCase{"transferCodingOnHttp10",
                    "POST http://a.test/ HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"},
        // A line ends with CR LF only, in heads as in chunk lines: a remote that read a
        // bare LF as part of a line would find other fields, another body length, or the
        // credentials within the request line.
        RefusalCase{"bareLineFeedAfterTheRequestLine", "POST http://a.test/ HTTP/1.1\nContent-Length: 0\r\n\r\n"},
        RefusalCase{"bareLineFeedAfterAField", postWith("X-A: a\nContent-Length: 5\r\n", "hello")},
        RefusalCase{"bareLineFeedAsTheEndOfTheHead", "GET http://a.test/ HTTP/1.1\r\nHost: a\r\n\n"},
        RefusalCase{"bareLineFeedBeforeTheRequestLine", "\nGET http://a.test/ HTTP/1.1\r\n\r\n"},
        RefusalCase{"bareLineFeedChunkLine", postWith("Transfer-Encoding: chunked\r\n", "5\nhello\r\n0\r\n\r\n")},
        RefusalCase{"connectInMixedCase", "CoNNect a.test:443 HTTP/1.1\r\n\r\n"},
        RefusalCase{"noVersion", "GET http://a.test/\r\nHost: a\r\n\r\n"},
        RefusalCase{"earlierVersion", "GET http://a.test/ HTTP/0.9\r\n\r\n"},
        RefusalCase{"brokenVersion", "GET http://a.test/ HTTP/1.1.1\r\n\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A request whose body cannot be framed, or ends short, after its head has gone to the
// remote: the remote's answer to it would never come, so the pair ends at once. The
// answers owed before it go whole, a 400 stands in for its own unless that has begun, and
// nothing more goes upstream.
TEST(ProxySession, ABrokenRequestBodyEndsThePairAtOnce) {
    const std::string chunkedPost = "POST http://a.test/ HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string expectPost =
        "POST http://a.test/ HTTP/1.1\r\nExpect: 100-continue\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string lengthPost = "POST http://a.test/ HTTP/1.1\r\nContent-Length: 10\r\n\r\n";
    // A chunk's data goes as it comes; the line end after it is checked with what follows.
    const std::string firstChunk = "5\r\nhello";
    // An interim answer the remote sends before the body; it goes to the client before the
    // failure.
    const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
    // The remote's answer head to the earlier GET, with 10 body bytes still to come, so that
    // answer is under way when the POST breaks.
    const std::string answerHead = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n";
    struct Case {
        const char* name;
        std::string sent;      // the request that has gone upstream (after any earlier GET)
        std::string answered;  // the remote's bytes before the rest comes
        std::string rest;      // what breaks it
        bool clientEnds;       // the client ends its output after rest
    };
    // The broken bytes come after the head and a first chunk have gone upstream. In the two
    // cut-short cases the client ends its output instead of sending a bad byte.
    const Case cases[] = {
        {"chunkSizeNotHex", chunkedPost + firstChunk, "", "\r\nzz\r\n", false},
        {"chunkWithoutItsLineEnd", chunkedPost + firstChunk, "", "XY\r\n0\r\n\r\n", false},
        {"bareLineFeedAfterData", chunkedPost + firstChunk, "", "\n0\r\n\r\n", false},
        {"bareLineFeedSizeLine", chunkedPost + firstChunk, "", "\r\n3\nabc\r\n", false},
        {"brokenTrailer", chunkedPost + firstChunk, "", "\r\n0\r\nX-Sum 1\r\n\r\n", false},
        {"chunkedCutShort", chunkedPost + firstChunk, "", "\r\n3\r\na", true},
        {"lengthCutShort", lengthPost + "hello", "", "", true},
        {"afterAnInterimAnswer", expectPost, interim, firstChunk + "\r\nzz\r\n", false},
    };
    for (const auto& c : cases) {
        for (const bool behindAnAnswer : {false, true}) {
            for (const size_t readSize : {size_t{1}, size_t{65536}}) {
                const std::string label =
                    std::string(c.name) + (behindAnAnswer ? " behind a GET" : "") + ", reads of " + std::to_string(readSize);
                Loop loop;
                const std::string before = behindAnAnswer ? getRequest : "";
                // With behindAnAnswer the GET goes first, so the broken request waits behind an
                // answer that is still owed.
                loop.readAll(Side::client, before + c.sent);
                loop.connect();
                // Before the break, both heads have left with their lines and the first chunk's
                // data has gone as it came.
                ASSERT_EQ(loop.write(Side::upstream), (behindAnAnswer ? getWithCredentials : "") + withLine(c.sent)) << label;
                loop.read(Side::upstream, c.answered);
                std::string client = loop.write(Side::client);
                // Reading stops once the session no longer wants client bytes, so whatever follows
                // the break is never offered.
                for (std::string_view rest = c.rest; !rest.empty() && loop.session.wantsRead(Side::client);) {
                    rest.remove_prefix(loop.read(Side::client, rest.substr(0, readSize)));
                }
                // For a body cut short, the end of the client's output is what breaks the framing.
                if (c.clientEnds) loop.session.endOfInput(Side::client);
                EXPECT_EQ(loop.write(Side::upstream), "") << label;
                client += loop.write(Side::client);
                // The remote has sent nothing for the GET yet, so nothing can reach the client
                // until its answer is whole; the 400 comes after it.
                if (behindAnAnswer) {
                    // The answer owed before it comes first; nothing cuts into it.
                    EXPECT_EQ(client, c.answered) << label;
                    EXPECT_FALSE(loop.session.finished()) << label;
                    loop.read(Side::upstream, okAnswer);
                    client += loop.write(Side::client);
                    EXPECT_EQ(client, c.answered + okAnswer + badRequest) << label;
                } else {
                    EXPECT_EQ(client, c.answered + badRequest) << label;
                }
                EXPECT_TRUE(loop.session.finished()) << label;
            }
        }
    }
}

// The broken request's own answer has begun: it cannot be replaced, and the pair ends
// where it is; an answer already whole leaves nothing to answer.
TEST(ProxySession, ABrokenRequestBodyAfterItsAnswerBeganEndsThePairWithoutAnother) {
    // The chunk's data and its line end have gone before the bad size line "zz" arrives.
    const std::string chunkedPost = "POST http://a.test/ HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n";
    const std::string begun = "HTTP/1.1 413 Too Large\r\nContent-Length: 4\r\n\r\nno";
    // begun declares 4 body bytes and carries 2, so it is unfinished; with "!!" added it is whole.
    for (const std::string& answer : {begun, begun + "!!"}) {
        Loop loop;
        loop.read(Side::client, chunkedPost);
        loop.connect();
        loop.write(Side::upstream);
        loop.read(Side::upstream, answer);
        EXPECT_EQ(loop.write(Side::client), answer);
        loop.read(Side::client, "zz\r\n");
        EXPECT_EQ(loop.write(Side::client), "");
        EXPECT_EQ(loop.write(Side::upstream), "");
        EXPECT_TRUE(loop.session.finished()) << answer;
        // answerCut is true only for the unfinished answer, which the client saw part of; a whole
        // answer leaves nothing cut.
        EXPECT_EQ(loop.session.answerCut(), answer == begun) << "the client must see a cut answer cut";
    }
}

// A request that breaks before any of it has left (the remote not yet connected) never
// leaves, and the remote is never asked for when it is the first.
TEST(ProxySession, ABrokenRequestBodyThatHasNotLeftNeverLeaves) {
    // The bad size line comes after the chunk and before any upstream exists, so none of this
    // request may leave.
    const std::string stream = "POST http://a.test/ HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\nzz\r\n";
    for (const size_t readSize : {size_t{1}, size_t{65536}}) {
        // Only the 65536 read size is larger than the stream, so the first-request check runs
        // once, with the whole stream in one read.
        if (readSize > stream.size()) {
            const Outcome first = replay(stream, readSize, SIZE_MAX);
            EXPECT_FALSE(first.remoteAsked);
            EXPECT_EQ(first.client, badRequest);
        }

        Loop later;
        later.readAll(Side::client, getRequest);
        // The broken POST is read while the upstream is still unconnected; connect comes after.
        for (std::string_view rest = stream; !rest.empty() && later.session.wantsRead(Side::client);) {
            rest.remove_prefix(later.read(Side::client, rest.substr(0, readSize)));
        }
        later.connect();
        EXPECT_EQ(later.write(Side::upstream), getWithCredentials) << readSize;
        later.read(Side::upstream, okAnswer);
        EXPECT_EQ(later.write(Side::client), okAnswer + badRequest) << readSize;
        EXPECT_TRUE(later.session.finished()) << readSize;
    }
}

// TRACE is answered here: a remote that reflects it would show the credentials.
TEST(ProxySession, TraceIsAnswered405AndNothingOfItLeaves) {
    // A bare 405 head, sent locally.
    const std::string notAllowed = "HTTP/1.1 405 Method Not Allowed\r\n\r\n";
    const std::string trace = "TRACE http://a.test/ HTTP/1.1\r\nMax-Forwards: 0\r\n\r\n";
    // As the first request, TRACE never asks for an upstream, and the request behind it is dropped
    // with it.
    const Outcome first = replay(trace + smuggled, 65536, SIZE_MAX);
    EXPECT_FALSE(first.remoteAsked);
    EXPECT_EQ(first.client, notAllowed);

    Loop later;
    later.read(Side::client, getRequest + trace + smuggled);
    later.connect();
    EXPECT_EQ(later.write(Side::upstream), getWithCredentials);
    later.read(Side::upstream, okAnswer);
    // Behind a GET, the 405 waits for that GET's whole answer.
    EXPECT_EQ(later.write(Side::client), okAnswer + notAllowed);
    EXPECT_TRUE(later.session.finished());
}

TEST(ProxySession, AHeadOverTheLimitIsRefusedButOneAtTheLimitPasses) {
    ProxySession::Limits limits;
    limits.maxHeadBytes = 1000;
    for (const bool connect : {false, true}) {
        const std::string start = connect ? "CONNECT a.test:443 HTTP/1.1\r\nX: " : "GET http://a.test/ HTTP/1.1\r\nX: ";
        // The head is built to be exactly 1000 bytes, the limit: the start, then filler, then the
        // CRLF of the last field and the empty line.
        const std::string atLimit = start + std::string(1000 - start.size() - 4, 'x') + "\r\n\r\n";
        ASSERT_EQ(atLimit.size(), 1000u);
        for (size_t readSize : {size_t{1}, size_t{333}, size_t{65536}}) {
            Loop loop(authLine, limits);
            // A good GET first, then the head at the limit, then a partial head that must wait.
            const std::string stream = getRequest + atLimit + "GET h";
            for (size_t at = 0; at < stream.size();) {
                at += loop.read(Side::client, std::string_view(stream).substr(at, readSize));
            }
            loop.connect();
            // After a CONNECT the bytes wait for its answer; after a GET a partial head waits.
            EXPECT_EQ(loop.write(Side::upstream), getWithCredentials + withLine(atLimit)) << readSize;

            // One byte more and the head is refused once the limit is reached, without
            // waiting for more.
            Loop over(authLine, limits);
            // 996 bytes of the head plus "x\r\n\r\n" makes 1001, one byte over the limit.
            const std::string tooLong = atLimit.substr(0, 996) + "x\r\n\r\n";
            std::string_view rest = tooLong;
            // Reading stops once the session refuses, which must happen without the rest of the
            // head.
            while (!rest.empty() && over.session.wantsRead(Side::client)) {
                rest.remove_prefix(over.read(Side::client, rest.substr(0, readSize)));
            }
            // A refused first head asks for no upstream.
            EXPECT_EQ(over.session.takeRequest(), Request::none);
            EXPECT_EQ(over.write(Side::client), "HTTP/1.1 431 Request Header Fields Too Large\r\n\r\n") << readSize;
            EXPECT_TRUE(over.session.finished());
        }
    }
}

// The CONNECT head is cut inside a field value; no upstream is asked for until the empty line
// comes.
TEST(ProxySession, AConnectHeadInPiecesLeavesOnlyWhole) {
    Loop loop;
    loop.read(Side::client, "CONNECT a.test:443 HTTP/1.1\r\nX-A: a");
    EXPECT_EQ(loop.session.takeRequest(), Request::none) << "no remote before the head is whole";
    loop.read(Side::client, "b\r\n\r\nTLS");
    loop.connect();
    // The tunnel bytes after the head are held, so only the head with its line goes upstream.
    EXPECT_EQ(loop.write(Side::upstream), withLine("CONNECT a.test:443 HTTP/1.1\r\nX-A: ab\r\n\r\n"));
}

// The head lacks its empty line when the client's output ends, so it is refused with a 400 and
// nothing is asked of the remote.
TEST(ProxySession, AnEndOfOutputWithinTheFirstHeadIsRefused) {
    Loop loop;
    loop.read(Side::client, "GET / HTTP/1.0\r\nHost: a\r\n");
    loop.session.endOfInput(Side::client);
    EXPECT_EQ(loop.session.takeRequest(), Request::none);
    EXPECT_EQ(loop.write(Side::client), badRequest);
    EXPECT_TRUE(loop.session.finished());
}

// (A body cut short is refused: see ABrokenRequestBodyEndsThePairAtOnce.)
TEST(ProxySession, AnEndOfOutputWithinALaterHeadDropsItAndPassesTheEndOn) {
    // Two partial second heads, one of which is cut inside a Transfer-Encoding value.
    for (const std::string partial : {"GET / HTTP/1.0\r\nHost", "GET / HTTP/1.1\r\nTransfer-Encoding: chu"}) {
        Loop loop;
        loop.read(Side::client, getRequest + partial);
        loop.connect();
        loop.session.endOfInput(Side::client);
        const std::string sent = loop.write(Side::upstream);
        EXPECT_EQ(sent.substr(0, getWithCredentials.size()), getWithCredentials);
        // No part of the partial head may reach the remote.
        EXPECT_EQ(sent.find("GET / HTTP/1.0"), std::string::npos);
        loop.read(Side::upstream, okAnswer);
        // Once the first answer is in, the client's end must be passed upstream.
        EXPECT_TRUE(loop.session.needsShutdown(Side::upstream));
        EXPECT_EQ(loop.write(Side::client), okAnswer);
    }
}

struct PacCase {
    const char* name;
    std::vector<std::string> reads;
    Request expected;
};

void PrintTo(const PacCase& c, std::ostream* os) { *os << c.name; }

class ProxySessionPacPaths : public ::testing::TestWithParam<PacCase> {};

// The decision is made from the request line alone, before the head is whole; a partial line gives
// none.
TEST_P(ProxySessionPacPaths, DecidesFromTheRequestLine) {
    Loop loop;
    for (const auto& r : GetParam().reads) loop.read(Side::client, r);
    EXPECT_EQ(loop.session.takeRequest(), GetParam().expected);
}

// Only a GET with these paths is answered locally. A HEAD, a path inside a body, and a line ended
// by a bare LF are not; an incomplete line decides nothing yet.
INSTANTIATE_TEST_SUITE_P(
    FirstBytes, ProxySessionPacPaths,
    ::testing::Values(
        PacCase{"main", {"GET /vlx.pac HTTP/1.1\r\n"}, Request::serveLocalPac},
        PacCase{"local", {"GET /vlxLocal.pac HTTP/1.1\r\nHost: x\r\n\r\n"}, Request::serveLocalPac},
        PacCase{"external", {"GET /vlxExternal.pac HTTP/1.1\r\n"}, Request::serveExternalPac},
        PacCase{"split", {"GET /vl", "x.pac HTTP/1.1\r\n"}, Request::serveLocalPac},
        PacCase{"headMethod", {"HEAD /vlx.pac HTTP/1.1\r\n\r\n"}, Request::connectUpstream},
        PacCase{"inABody", {"POST http://a/ HTTP/1.1\r\n\r\nGET /vlx.pac HTTP/1.1\r\n"}, Request::connectUpstream},
        PacCase{"bareLineFeeds", {"GET /vlx.pac HTTP/1.0\n\n"}, Request::none},
        PacCase{"incomplete", {"GET /vlx.pac"}, Request::none}),
    [](const auto& info) { return std::string(info.param.name); });

// After a local PAC request the session stops reading the client, so the bytes behind the head are
// ignored.
TEST(ProxySession, AnswersLocallyIgnoringLaterBytesThenFinishes) {
    Loop loop;
    loop.read(Side::client, "GET /vlx.pac HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\nPOST junk");
    ASSERT_EQ(loop.session.takeRequest(), Request::serveLocalPac);
    EXPECT_FALSE(loop.session.wantsRead(Side::client));
    // The caller provides the local answer; the session finishes only after it has been written
    // out.
    loop.session.answerClient("ANSWER");
    EXPECT_FALSE(loop.session.finished());
    EXPECT_EQ(loop.write(Side::client), "ANSWER");
    EXPECT_EQ(loop.write(Side::upstream), "");
    EXPECT_FALSE(loop.session.upstreamRequested());
    EXPECT_TRUE(loop.session.finished());
}

// sendErrorResponse takes the place of the upstream: the session stops reading and finishes once
// the status line and empty head have gone.
TEST(ProxySession, AFailedUpstreamGivesExactly502AndFinishes) {
    Loop loop;
    loop.read(Side::client, getRequest);
    ASSERT_EQ(loop.session.takeRequest(), Request::connectUpstream);
    loop.session.sendErrorResponse(502, "Bad Gateway");
    EXPECT_FALSE(loop.session.wantsRead(Side::client));
    EXPECT_EQ(loop.write(Side::client), "HTTP/1.1 502 Bad Gateway\r\n\r\n");
    EXPECT_TRUE(loop.session.finished());
}

// An end before any byte asks for nothing and finishes at once.
TEST(ProxySession, AConnectionClosedWithoutBytesOpensNothing) {
    Loop loop;
    loop.session.endOfInput(Side::client);
    EXPECT_EQ(loop.session.takeRequest(), Request::none);
    EXPECT_TRUE(loop.session.finished());
}

TEST(ProxySession, ConnectHoldsOnlyTheBytesAfterItsHeadUntilA2xxStatus) {
    Loop loop;
    // The head arrives in pieces, the last piece with the first tunnel bytes.
    loop.read(Side::client, connectHead.substr(0, 20));
    loop.read(Side::client, connectHead.substr(20) + "HELLO");
    loop.connect();
    EXPECT_EQ(loop.write(Side::upstream), connectWithCredentials);
    loop.read(Side::client, " WORLD");
    // Client bytes that arrive while the CONNECT answer is awaited are held too, not forwarded.
    EXPECT_EQ(loop.write(Side::upstream), "");
    loop.read(Side::upstream, "HTTP/1.1 200 Connection established\r\n\r\n");
    EXPECT_EQ(loop.write(Side::client), "HTTP/1.1 200 Connection established\r\n\r\n");
    // The held bytes from both reads go in arrival order once the 2xx answer has reached the
    // client.
    EXPECT_EQ(loop.write(Side::upstream), "HELLO WORLD");
    loop.read(Side::client, "!");
    EXPECT_EQ(loop.write(Side::upstream), "!");
}

TEST(ProxySession, OnlyA2xxStatusCodeOpensTheTunnel) {
    struct Case {
        std::vector<std::string> answer;  // as the remote's reads deliver it
        bool opens;
    };
    // Only the status code counts: 200 inside a field value, a four-digit 2000, or a 200 after a
    // non-HTTP greeting does not open the tunnel. A 2xx on HTTP/1.0 and a status line in pieces
    // both do.
    const Case cases[] = {
        {{"HTTP/1.0 200 Connection established\r\n\r\n"}, true},
        {{"HT", "TP/1.1 2", "00 OK\r\n\r\n"}, true},
        {{"HTTP/1.1 204 No Content\r\n\r\n"}, true},
        {{"HTTP/1.1 403 Forbidden\r\nX-Request-Id: 200\r\n\r\n"}, false},
        {{"HTTP/1.1 407 Proxy Authentication Required\r\n\r\n"}, false},
        {{"HTTP/1.1 2000 OK\r\n\r\n"}, false},
        {{"SSH-2.0-not-a-proxy 200\r\n"}, false},
    };
    for (const auto& c : cases) {
        Loop loop;
        loop.connectSent("EARLY");
        for (const auto& piece : c.answer) loop.read(Side::upstream, piece);
        // When the tunnel stays shut, the held bytes do not go upstream as tunnel data.
        EXPECT_EQ(loop.write(Side::upstream), c.opens ? "EARLY" : "") << c.answer.front();
    }
}

TEST(ProxySession, AfterARefusedConnectTheHeldBytesAreTheNextRequestAndGetTheLine) {
    Loop loop;
    // The 20 early bytes are the start of a GET head, held behind the CONNECT.
    loop.connectSent(getRequest.substr(0, 20));
    const std::string refusal = "HTTP/1.1 403 Forbidden\r\nContent-Length: 5\r\n\r\nnope!";
    // The first 30 bytes end inside the refusal's head, so the answer has not ended.
    loop.read(Side::upstream, refusal.substr(0, 30));
    EXPECT_EQ(loop.write(Side::upstream), "") << "held until the answer has ended";
    loop.read(Side::upstream, refusal.substr(30));
    EXPECT_EQ(loop.write(Side::client), refusal);
    // The rest of the GET completes the head that was held, which is then framed as a request with
    // its line.
    loop.read(Side::client, getRequest.substr(20));
    EXPECT_EQ(loop.write(Side::upstream), getWithCredentials);
    EXPECT_FALSE(loop.session.relaysRaw());
}

struct HeldCase {
    const char* name;
    std::string request;  // ends where the bytes are held
    std::string answer;
    std::string next;      // what the client sends after the request
    std::string expected;  // what the remote gets after the request once the answer has come
    bool raw;
    std::string clientGets = {};  // when not the answer itself
};

void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.name; }

class ProxySessionHeldBytes : public ::testing::TestWithParam<HeldCase> {};

// Bytes behind a CONNECT or an upgrade request wait for its answer: raw after a 2xx to
// CONNECT or a 101, else they are the next request and get the credentials line.
TEST_P(ProxySessionHeldBytes, WaitForTheAnswerThatDecidesWhatTheyAre) {
    const auto& c = GetParam();
    for (const bool afterAnother : {false, true}) {
        Loop loop;
        if (afterAnother) {
            loop.read(Side::client, getRequest);
            loop.connect();
            loop.write(Side::upstream);
            loop.read(Side::upstream, okAnswer);
            loop.write(Side::client);
        }
        loop.read(Side::client, c.request + c.next);
        // On a kept-alive session the upstream is already up and is not asked for again.
        if (!afterAnother) loop.connect();
        // Only the request itself has gone, with its line; next waits behind it.
        EXPECT_EQ(loop.write(Side::upstream), withLine(c.request)) << c.name << " after another: " << afterAnother;
        loop.read(Side::upstream, c.answer);
        EXPECT_EQ(loop.write(Side::client), c.clientGets.empty() ? c.answer : c.clientGets) << c.name;
        EXPECT_EQ(loop.write(Side::upstream), c.expected) << c.name << " after another: " << afterAnother;
        EXPECT_EQ(loop.session.relaysRaw(), c.raw) << c.name;
    }
}

const std::string tunnelOpened = "HTTP/1.1 200 Connection established\r\n\r\n";
const std::string upgradeWithBody = "POST http://a.test/ HTTP/1.1\r\nUpgrade: h2c\r\nContent-Length: 3\r\n\r\nabc";

// In the last case, a 101 to a CONNECT is unasked for: the client gets a 502 in place of it, and
// the held GET never goes.
INSTANTIATE_TEST_SUITE_P(
    Answers, ProxySessionHeldBytes,
    ::testing::Values(
        HeldCase{"tunnelOpened", connectHead, tunnelOpened, raw, raw, true},
        HeldCase{"tunnelOpenedLooksLikeARequest", connectHead, tunnelOpened, getRequest, getRequest, true},
        HeldCase{"tunnelRefused", connectHead, "HTTP/1.1 403 Forbidden\r\nContent-Length: 2\r\n\r\nno",
                 getRequest, getWithCredentials, false},
        HeldCase{"tunnelRefusedWithoutBody", connectHead, "HTTP/1.1 407 Who\r\nContent-Length: 0\r\n\r\n",
                 getRequest, getWithCredentials, false},
        HeldCase{"switched", upgrade, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n", raw, raw,
                 true},
        HeldCase{"switchedAfterABody", upgradeWithBody, "HTTP/1.1 101 Switching Protocols\r\n\r\n", raw, raw, true},
        HeldCase{"upgradeNotTaken", upgradeWithBody, okAnswer, getRequest, getWithCredentials, false},
        // A switch no request asked for: nothing after it can be paired.
        HeldCase{"connectAnsweredWith101", connectHead, "HTTP/1.1 101 Switching Protocols\r\n\r\n", getRequest, "",
                 false, "HTTP/1.1 502 Bad Gateway\r\n\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// An upgrade request may be answered before its body has all come: the answer still
// decides what follows the body, once the body has ended.
TEST(ProxySession, AnAnswerBeforeAnUpgradeBodyEndsDecidesWhatFollowsIt) {
    struct Case {
        const char* name;
        std::string answer;
        std::string expected;  // what the remote gets after the head once the body and the GET have come
        bool raw;
    };
    // The upgrade head without its 3 body bytes, so the answer arrives while the body is still
    // owed.
    const std::string head = upgradeWithBody.substr(0, upgradeWithBody.size() - 3);
    const Case cases[] = {
        {"notTaken", okAnswer, "abc" + getWithCredentials, false},
        {"refused", "HTTP/1.1 413 Too Large\r\nContent-Length: 0\r\n\r\n", "abc" + getWithCredentials, false},
        {"switched", "HTTP/1.1 101 Switching Protocols\r\n\r\n", "abc" + getRequest, true},
    };
    for (const auto& c : cases) {
        Loop loop;
        loop.read(Side::client, head);
        loop.connect();
        // The head alone goes with its line; the answer is read before any body byte.
        EXPECT_EQ(loop.write(Side::upstream), withLine(head)) << c.name;
        loop.read(Side::upstream, c.answer);
        EXPECT_EQ(loop.write(Side::client), c.answer) << c.name;
        loop.read(Side::client, "abc" + getRequest);
        // The body bytes always go. After a 101 the GET follows as raw data; otherwise it gets the
        // line as a new request.
        EXPECT_EQ(loop.write(Side::upstream), c.expected) << c.name;
        EXPECT_EQ(loop.session.relaysRaw(), c.raw) << c.name;
    }
}

TEST(ProxySession, ARefusalWaitsForEveryEarlierAnswerAndTheRequestsBeforeItGo) {
    struct Case {
        const char* name;
        std::string bad;
        std::vector<std::string> answerReads;  // the remote's answers to the two good requests
        bool remoteCloses;
        std::string refusal;  // after the answers
    };
    const std::string slowAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789";
    // The bad requests here are a signed length, HTTP/2.0 (505), and a lower-case CONNECT. In the
    // last case the second answer has no length, so it runs until the remote closes and no refusal
    // can follow it.
    const Case cases[] = {
        {"slowAnswers", "GET http://a.test/ HTTP/1.1\r\nContent-Length: +1\r\n\r\n",
         {slowAnswer.substr(0, 42), slowAnswer.substr(42, 4), slowAnswer.substr(46) + okAnswer}, false, badRequest},
        {"laterVersion", "GET http://a.test/ HTTP/2.0\r\n\r\n", {slowAnswer, okAnswer}, false,
         "HTTP/1.1 505 HTTP Version Not Supported\r\n\r\n"},
        {"chunkedAnswers", "connect a.test:443 HTTP/1.1\r\n\r\n",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", okAnswer}, false,
         badRequest},
        {"answerUntilClose", "GET http://a.test/ HTTP/1.1\r\nContent-Length: +1\r\n\r\n",
         {slowAnswer, "HTTP/1.0 200 OK\r\n\r\nuntil the end"}, true, ""},
    };
    for (const auto& c : cases) {
        Loop loop;
        loop.read(Side::client, getRequest + getRequest + c.bad + getRequest);
        loop.connect();
        // Only the two requests before the bad one leave; the GET after it never does.
        EXPECT_EQ(loop.write(Side::upstream), getWithCredentials + getWithCredentials) << c.name;
        for (size_t i = 0; i < c.answerReads.size(); ++i) {
            loop.read(Side::upstream, c.answerReads[i]);
            // Nothing cuts into an answer: the refusal comes only behind the last one.
            const bool last = i + 1 == c.answerReads.size() && !c.remoteCloses;
            EXPECT_EQ(loop.write(Side::client), c.answerReads[i] + (last ? c.refusal : "")) << c.name << " " << i;
        }
        if (c.remoteCloses) {
            loop.session.endOfInput(Side::upstream);
            EXPECT_EQ(loop.write(Side::client), "") << c.name;
        }
        EXPECT_EQ(loop.write(Side::upstream), "") << c.name;
        EXPECT_TRUE(loop.session.finished()) << c.name;
    }
}

// Once the remote's bytes cannot be paired with the requests, the answers paired so far
// reach the client whole, nothing after them does, a 502 stands in for an answer owed
// and not begun, nothing more goes upstream, and the pair is finished at once.
TEST(ProxySession, ABrokenAnswerStreamDeliversThePairedAnswersAndEndsThePair) {
    const std::string badGateway = "HTTP/1.1 502 Bad Gateway\r\n\r\n";
    // Content-Length 10 matches the 10 bytes of body, so the stray answer is whole; no request
    // asked for it.
    const std::string stray = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nUNSOLICITE";
    struct Case {
        const char* name;
        std::string requests;              // from the client, pipelined
        std::vector<std::string> answers;  // the remote's reads
        bool remoteCloses;                 // after its reads
        std::string expected;              // what the client gets, all of it
    };
    const std::string twoGets = getRequest + getRequest;
    const Case cases[] = {
        {"unsolicitedInTheSameRead", getRequest, {okAnswer + stray}, false, okAnswer},
        {"unsolicitedLater", getRequest, {okAnswer, stray}, false, okAnswer},
        {"unsolicitedInterim", getRequest, {okAnswer, "HTTP/1.1 100 Continue\r\n\r\n"}, false, okAnswer},
        {"unsolicitedTunnel", getRequest, {okAnswer + "HTTP/1.1 200 Connection established\r\n\r\n"}, false,
         okAnswer},
        {"twoLengths", twoGets, {okAnswer + "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nabc"},
         false, okAnswer + badGateway},
        {"badLength", twoGets, {okAnswer + "HTTP/1.1 200 OK\r\nContent-Length: 2x\r\n\r\nab"}, false,
         okAnswer + badGateway},
        {"lengthsAndChunked", twoGets,
         {okAnswer +
          "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\nContent-Length: 4\r\n\r\n0\r\n\r\n"},
         false, okAnswer + badGateway},
        {"statusOutOfRange", twoGets, {okAnswer + "HTTP/1.1 600 Beyond\r\nContent-Length: 0\r\n\r\n"}, false,
         okAnswer + badGateway},
        {"nulInAField", twoGets, {okAnswer + std::string("HTTP/1.1 200 OK\r\nX: \0\r\nContent-Length: 0\r\n\r\n", 43)},
         false, okAnswer + badGateway},
        {"bareCarriageReturnInAField", twoGets,
         {okAnswer + "HTTP/1.1 200 OK\r\nX: a\rContent-Length: 9\r\nContent-Length: 0\r\n\r\n"}, false,
         okAnswer + badGateway},
        {"bareLineFeedInChunks", twoGets,
         {okAnswer + "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\nab\r\n0\r\n\r\n"}, false,
         okAnswer + "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\n"},
        {"folded", twoGets, {okAnswer + "HTTP/1.1 200 OK\r\nX-A: b\r\n c\r\nContent-Length: 0\r\n\r\n"}, false,
         okAnswer + badGateway},
        {"notHttp", twoGets, {okAnswer + "SSH-2.0-OpenSSH_9.6\r\n"}, false, okAnswer + badGateway},
        {"unaskedSwitch", twoGets, {okAnswer + "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\nraw"}, false,
         okAnswer + badGateway},
        {"badHeadInPieces", twoGets, {okAnswer + "HTTP/1.1 200 OK\r\nContent-", "Length: 1\r\nContent-Length: 2\r\n\r\n"},
         false, okAnswer + badGateway},
        {"afterAnInterimAnswer", getRequest,
         {"HTTP/1.1 100 Continue\r\n\r\n", "HTTP/1.1 200 OK\r\nX: a\r\n\tb\r\n\r\n"}, false,
         "HTTP/1.1 100 Continue\r\n\r\n" + badGateway},
        {"headCutShort", twoGets, {okAnswer + "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n"}, true,
         okAnswer + badGateway},
        // The remote's end inside a body framed otherwise: what came goes, and the rest is cut.
        {"lengthBodyCutShort", twoGets, {okAnswer + "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc"}, true,
         okAnswer + "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc"},
        {"chunkedBodyCutShort", twoGets,
         {okAnswer + "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n"}, true,
         okAnswer + "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n"},
        // A broken chunk framing goes on up to and with the byte that breaks it, no further.
        {"chunkFramingInABody", getRequest,
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\nzz\r\n" + okAnswer}, false,
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\nz"},
        {"behindARefusal", getRequest + "GET http://a.test/ HTTP/1.1\r\nContent-Length: -1\r\n\r\n",
         {okAnswer + stray}, false, okAnswer + badRequest},
    };
    // One Loop per case: the requests go, then the remote's reads arrive, with the client drained
    // after each read.
    for (const auto& c : cases) {
        Loop loop;
        loop.read(Side::client, c.requests);
        loop.connect();
        loop.write(Side::upstream);
        std::string received;
        for (const auto& answer : c.answers) {
            loop.read(Side::upstream, answer);
            received += loop.write(Side::client);
        }
        if (c.remoteCloses) loop.session.endOfInput(Side::upstream);
        received += loop.write(Side::client);
        EXPECT_EQ(received, c.expected) << c.name;
        // A new request after the break must not reach the remote.
        loop.read(Side::client, getRequest);
        EXPECT_EQ(loop.write(Side::upstream), "") << c.name;
        EXPECT_TRUE(loop.session.finished()) << c.name;
        // An answer the client got only the start of must be seen cut.
        const bool whole =
            received.ends_with(okAnswer) || received.ends_with(badGateway) || received.ends_with(badRequest);
        EXPECT_EQ(loop.session.answerCut(), !whole) << c.name;
    }
}

// Answers as browsers take them: chunked beside Content-Length reaches the client with
// the length's lines removed (chunked wins), and one length given twice is that length.
TEST(ProxySession, ChunkedBesideALengthReachesTheClientWithoutTheLength) {
    // 3 bytes of data, then the last chunk and the empty trailer.
    const std::string chunkedBody = "3\r\nabc\r\n0\r\n\r\n";
    const std::string plain = "HTTP/1.1 200 OK\r\nX-A: 1\r\nTransfer-Encoding: chunked\r\nX-B: 2\r\n\r\n" + chunkedBody;
    struct Case {
        const char* name;
        std::string answer;    // from the remote
        std::string expected;  // at the client
    };
    // A Content-Length line beside chunked is removed in any case and with any spacing, including
    // repeated or listed lengths. A list of one equal length without chunked passes unchanged.
    const Case cases[] = {
        {"lengthFirst",
         "HTTP/1.1 200 OK\r\nContent-Length: 9\r\nX-A: 1\r\nTransfer-Encoding: chunked\r\nX-B: 2\r\n\r\n" + chunkedBody,
         "HTTP/1.1 200 OK\r\nX-A: 1\r\nTransfer-Encoding: chunked\r\nX-B: 2\r\n\r\n" + chunkedBody},
        {"lengthLastInAnyCase",
         "HTTP/1.1 200 OK\r\nX-A: 1\r\nTransfer-Encoding: chunked\r\nX-B: 2\r\ncontent-LENGTH:  9 \r\n\r\n" +
             chunkedBody,
         plain},
        {"repeatedLengths",
         "HTTP/1.1 200 OK\r\nContent-Length: 9, 9\r\nX-A: 1\r\nContent-Length: 9\r\nTransfer-Encoding: "
         "chunked\r\nX-B: 2\r\n\r\n" +
             chunkedBody,
         plain},
        {"lengthList", "HTTP/1.1 200 OK\r\nContent-Length: 3, 3\r\n\r\nabc",
         "HTTP/1.1 200 OK\r\nContent-Length: 3, 3\r\n\r\nabc"},
    };
    for (const auto& c : cases) {
        for (const size_t readSize : {size_t{1}, size_t{7}, size_t{65536}}) {
            Loop loop;
            // Two requests: the second answer follows at once, framed after the first.
            loop.read(Side::client, getRequest + getRequest);
            loop.connect();
            loop.write(Side::upstream);
            // The answer is sent twice, so a second answer has to be framed right after the first
            // is cut down.
            const std::string stream = c.answer + c.answer;
            std::string received;
            for (size_t at = 0; at < stream.size(); at += readSize) {
                loop.read(Side::upstream, std::string_view(stream).substr(at, readSize));
                received += loop.write(Side::client);
            }
            EXPECT_EQ(received, c.expected + c.expected) << c.name << ", reads of " << readSize;
            // After both answers the session is paired and idle: nothing unpaired, nothing under
            // way.
            EXPECT_FALSE(loop.session.answersUnpaired()) << c.name;
            EXPECT_FALSE(loop.session.answerUnderway()) << c.name;
        }
    }
}

TEST(ProxySession, AnAnswerHeadReachesTheClientOnlyWhole) {
    Loop loop;
    loop.read(Side::client, getRequest);
    loop.connect();
    loop.write(Side::upstream);
    loop.read(Side::upstream, "HTTP/1.1 200 OK\r\nContent-Len");
    // A head in pieces is held until it is whole.
    EXPECT_EQ(loop.write(Side::client), "");
    loop.read(Side::upstream, "gth: 2\r\n\r\no");
    EXPECT_EQ(loop.write(Side::client), "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\no");
    loop.read(Side::upstream, "k");
    // Body bytes go as they come once the head has gone; the 2-byte body is still owed, so the
    // session is not finished.
    EXPECT_EQ(loop.write(Side::client), "k");
    EXPECT_FALSE(loop.session.finished());
}

TEST(ProxySession, AnAnswerHeadPastTheLimitEndsThePairWith502HoweverItsBytesFall) {
    const std::string start = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nX: ";
    // Built to be exactly 1024 bytes; pastLimit has one more filler byte, making 1025.
    const std::string atLimit = start + std::string(1024 - start.size() - 4, 'x') + "\r\n\r\n";
    const std::string pastLimit = start + std::string(1024 - start.size() - 3, 'x') + "\r\n\r\n";
    const struct {
        const char* name;
        std::vector<std::string> reads;
        bool passes;
    } cases[] = {
        {"unfinished", {"HTTP/1.1 200 OK\r\nX: " + std::string(2000, 'x')}, false},
        {"complete in the read that passes the limit", {pastLimit}, false},
        {"complete in a later read", {pastLimit.substr(0, 1000), pastLimit.substr(1000)}, false},
        {"exactly at the limit", {atLimit}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProxySession::Limits limits;
        limits.maxHeadBytes = 1024;
        Loop loop(authLine, limits);
        loop.read(Side::client, getRequest);
        loop.connect();
        loop.write(Side::upstream);
        for (const auto& bytes : c.reads) loop.read(Side::upstream, bytes);
        // A head past the limit never reaches the client; a 502 goes in its place and the session
        // finishes.
        EXPECT_EQ(loop.write(Side::client), c.passes ? atLimit : "HTTP/1.1 502 Bad Gateway\r\n\r\n");
        EXPECT_EQ(loop.session.finished(), !c.passes);
    }
}

TEST(ProxySession, HeldBytesOfATunnelThatNeverOpensAreDroppedAndThePairFinishes) {
    Loop loop;
    loop.connectSent("SECRET");
    // A non-HTTP answer to the CONNECT gets a 502, and the held bytes are dropped.
    loop.read(Side::upstream, "SSH-2.0-not-a-proxy\r\n");
    EXPECT_EQ(loop.write(Side::client), "HTTP/1.1 502 Bad Gateway\r\n\r\n");
    EXPECT_EQ(loop.write(Side::upstream), "");
    EXPECT_TRUE(loop.session.finished());
}

TEST(ProxySession, AClientEndingBeforeTheConnectAnswerPassesItsEndOnOnceNothingIsHeld) {
    Loop held;
    held.connectSent("HELD");
    held.session.endOfInput(Side::client);
    // The client's end waits behind the held bytes, which may still go once the tunnel opens.
    EXPECT_FALSE(held.session.needsShutdown(Side::upstream)) << "the held bytes may still have to go";
    held.read(Side::upstream, "HTTP/1.1 200 OK\r\n\r\n");
    EXPECT_EQ(held.write(Side::upstream), "HELD");
    EXPECT_TRUE(held.session.needsShutdown(Side::upstream));

    Loop empty;
    empty.connectSent("");
    empty.session.endOfInput(Side::client);
    // With nothing held, the end still waits until the CONNECT answer is in.
    EXPECT_FALSE(empty.session.needsShutdown(Side::upstream)) << "the tunnel's answer is owed";
    empty.read(Side::upstream, "HTTP/1.1 200 OK\r\n\r\n");
    EXPECT_TRUE(empty.session.needsShutdown(Side::upstream));
}

// A client that ends its output after complete requests is owed their answers: its end
// reaches the remote only once the last of them is in, as a remote may drop the answers
// it owes a peer that has ended. Answers read until the close end with the remote's end.
TEST(ProxySession, AClientsEndOfOutputWaitsForEveryAnswerOwed) {
    const std::string post = "POST http://a.test/ HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello";
    // No length and HTTP/1.0, so this answer ends only when the remote closes.
    const std::string untilClose = "HTTP/1.0 200 OK\r\n\r\nbody";
    struct Case {
        const char* name;
        std::string requests;
        std::vector<std::string> answers;
        bool lastEndsAtTheClose;
    };
    const Case cases[] = {
        {"oneGet", getRequest, {okAnswer}, false},
        {"threePipelinedGets", getRequest + getRequest + getRequest, {okAnswer, okAnswer, okAnswer}, false},
        {"postWithItsBody", post, {okAnswer}, false},
        {"answerUntilTheClose", getRequest + getRequest, {okAnswer, untilClose}, true},
    };
    for (const auto& c : cases) {
        Loop loop;
        loop.read(Side::client, c.requests);
        loop.connect();
        // The client ends before its requests have even gone; the end is passed on only after
        // every answer is in.
        loop.session.endOfInput(Side::client);
        loop.write(Side::upstream);
        std::string expected;
        for (const auto& answer : c.answers) {
            EXPECT_FALSE(loop.session.needsShutdown(Side::upstream)) << c.name << ": an answer is owed";
            loop.read(Side::upstream, answer);
            expected += answer;
        }
        if (c.lastEndsAtTheClose) {
            EXPECT_FALSE(loop.session.needsShutdown(Side::upstream)) << c.name;
            loop.session.endOfInput(Side::upstream);
        }
        // The end goes to the remote before the answers are written to the client, so it depends
        // only on the answers having been read.
        ASSERT_TRUE(loop.session.needsShutdown(Side::upstream)) << c.name;
        loop.session.shutdownDone(Side::upstream);
        EXPECT_EQ(loop.write(Side::client), expected) << c.name;
        // The remote's end reaches the client after the answers have gone.
        loop.session.endOfInput(Side::upstream);
        ASSERT_TRUE(loop.session.needsShutdown(Side::client)) << c.name;
        loop.session.shutdownDone(Side::client);
        EXPECT_TRUE(loop.session.finished()) << c.name;
        EXPECT_FALSE(loop.session.answerCut()) << c.name;
    }
}

TEST(ProxySession, PassesEachEndOfOutputOnAndFinishesWhenBothAreDone) {
    Loop loop;
    loop.read(Side::client, getRequest);
    loop.connect();
    loop.session.endOfInput(Side::client);
    // The client's end stays held until the request has gone and its answer has been read.
    EXPECT_FALSE(loop.session.needsShutdown(Side::upstream)) << "not before the request has gone";
    loop.write(Side::upstream);
    EXPECT_FALSE(loop.session.needsShutdown(Side::upstream)) << "not before its answer is in";
    loop.read(Side::upstream, okAnswer);
    ASSERT_TRUE(loop.session.needsShutdown(Side::upstream));
    loop.session.shutdownDone(Side::upstream);
    EXPECT_FALSE(loop.session.finished());

    loop.session.endOfInput(Side::upstream);
    // The remote's end waits until the answer has gone to the client.
    EXPECT_FALSE(loop.session.needsShutdown(Side::client)) << "not before the answer has gone";
    EXPECT_EQ(loop.write(Side::client), okAnswer);
    ASSERT_TRUE(loop.session.needsShutdown(Side::client));
    loop.session.shutdownDone(Side::client);
    EXPECT_TRUE(loop.session.finished());
}

TEST(ProxySession, PausesReadingAtTheHighWaterMarkAndResumesBelowTheLowOne) {
    ProxySession::Limits limits;
    // Default Limits: the test reads highWaterMark and lowWaterMark from the same object the
    // session was given.
    Loop loop(authLine, limits);
    loop.read(Side::client, connectHead);
    loop.connect();
    loop.write(Side::upstream);
    // Opens a raw tunnel, so data in both directions passes without framing.
    loop.read(Side::upstream, "HTTP/1.1 200 OK\r\n\r\n");
    loop.write(Side::client);

    // Nobody writes: both directions fill up to the mark and stop reading.
    const std::string chunk(65536, 'c');
    for (Side side : {Side::client, Side::upstream}) {
        Side towards = side == Side::client ? Side::upstream : Side::client;
        size_t accepted = 0;
        while (loop.session.wantsRead(side)) accepted += loop.read(side, chunk);
        // Reading stops at the first read that reaches the mark, so accepted lands between
        // highWaterMark and one chunk more.
        EXPECT_GE(accepted, limits.highWaterMark);
        EXPECT_LT(accepted, limits.highWaterMark + chunk.size());
        EXPECT_EQ(loop.read(side, chunk), 0u);

        // Draining to just above the low mark is not enough; below it reading resumes.
        loop.write(towards, SIZE_MAX, accepted - limits.lowWaterMark - 1);
        EXPECT_FALSE(loop.session.wantsRead(side));
        // Draining the rest brings the buffer under the low mark, and reading resumes.
        loop.write(towards);
        EXPECT_TRUE(loop.session.wantsRead(side));
    }
}

TEST(ProxySession, RelayingAllocatesNothingOnceWarm) {
    BufferPool pool;
    // Each run opens a tunnel and moves 50 rounds of 30000 bytes each way through a fresh Loop on
    // the shared pool.
    auto oneConnection = [&pool] {
        Loop loop(pool);
        loop.connectSent("");
        loop.read(Side::upstream, "HTTP/1.1 200 OK\r\n\r\n");
        loop.write(Side::client);
        const std::string data(30000, 'd');
        for (int i = 0; i < 50; ++i) {
            loop.readAll(Side::client, data);
            loop.readAll(Side::upstream, data);
            loop.write(Side::upstream);
            loop.write(Side::client);
        }
    };
    oneConnection();
    // The count after the first run is the warm baseline; later sessions must reuse the pool's
    // blocks.
    const size_t warm = pool.blocksAllocated();
    for (int i = 0; i < 50; ++i) oneConnection();
    EXPECT_EQ(pool.blocksAllocated(), warm);
}

TEST(ProxySession, KeptAliveRequestsWithBodiesNeedNoNewBlocksOnceWarm) {
    BufferPool pool;
    const std::string body(40000, 'b');
    // 9c40 is 40000 in hex, the body's size, so the chunked POST carries the same 40000 bytes as
    // the length-framed one.
    const std::string requests = getRequest + "POST http://a.test/ HTTP/1.1\r\nContent-Length: 40000\r\n\r\n" + body +
                                 "POST http://a.test/ HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n9c40\r\n" + body +
                                 "\r\n0\r\n\r\n";
    auto oneConnection = [&] {
        Loop loop(pool);
        for (int i = 0; i < 20; ++i) {
            loop.readAll(Side::client, requests);
            // The upstream is asked for only once, on the first round; later rounds reuse it.
            if (i == 0) loop.connect();
            // Three requests each get one credentials line, so the upstream bytes are the stream
            // plus three lines.
            EXPECT_EQ(loop.write(Side::upstream).size(), requests.size() + 3 * authLine.size());
        }
    };
    oneConnection();
    const size_t warm = pool.blocksAllocated();
    for (int i = 0; i < 20; ++i) oneConnection();
    EXPECT_EQ(pool.blocksAllocated(), warm);
}

}  // namespace
}  // namespace vlx
