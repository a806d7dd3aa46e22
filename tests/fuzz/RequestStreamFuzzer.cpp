// Drives a ProxySession in both directions: an arbitrary client byte stream (any number
// of requests, bodies, tunnels) and an arbitrary stream of answers from the remote,
// split into reads and writes of varying sizes, and checks what the remote and the
// client receive: the remote gets the client's bytes with credentials lines spliced in
// at line starts only, never after a tunnel or a switched protocol has opened; the client
// gets the start of the remote's bytes in order, unmodified but for Content-Length lines
// removed beside chunked framing, with at most one local answer at the end, after which
// the pair is finished at once (also when a request body breaks after its head has
// gone: nothing waits for an answer that will not come). Behind the remote's bytes the
// driver may add an answer that no request asked for or one that cannot be framed: once
// the answers cannot be paired, no byte of that answer reaches the client, nothing more
// reaches the remote, and the pair is finished. A client that ends its output has its
// end passed on only once no answer is owed to it, and no head with a bare LF is taken.
//
// Input: one flags byte (bit 0: credentials configured, bit 1: the client ends its
// output after its bytes, bits 2-3: the answer added behind the remote's bytes, bits 2-7: read and write
// sizes), then the client's bytes, then optionally the marker "\n--upstream--\n"
// followed by the remote's bytes.
#include <array>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "proxy/ChunkedBodyParser.h"
#include "proxy/ProxySession.h"
#include "proxy/RequestHeadParser.h"

namespace {

using vlx::ProxySession;
using Side = ProxySession::Side;

constexpr std::string_view marker = "\n--upstream--\n";
constexpr std::string_view authLine = "Proxy-Authorization: Basic dTpw\r\n";
constexpr std::string_view badRequest = "HTTP/1.1 400 Bad Request\r\n\r\n";
// The answers the session may add itself, behind the remote's bytes.
constexpr std::array<std::string_view, 5> localAnswers = {
    badRequest,
    "HTTP/1.1 405 Method Not Allowed\r\n\r\n",
    "HTTP/1.1 431 Request Header Fields Too Large\r\n\r\n",
    "HTTP/1.1 505 HTTP Version Not Supported\r\n\r\n",
    "HTTP/1.1 502 Bad Gateway\r\n\r\n",
};
// Added behind the remote's bytes: nothing, an answer beyond the last request (unless the
// client sent more requests than the remote answered), two answers that cannot be framed.
constexpr std::array<std::string_view, 4> trailers = {
    "",
    "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nSTRAY",
    "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nST",
    "HTTP/1.1 200 OK\r\nX: a\r\n b\r\nContent-Length: 0\r\n\r\n",
};

void check(bool condition) {
    if (!condition) std::abort();
}

ProxySession::Limits limits() {
    ProxySession::Limits l;
    l.highWaterMark = 4096;  // small limits so that short inputs reach them
    l.lowWaterMark = 1024;
    l.maxHeadBytes = 2048;
    return l;
}

class Driver {
public:
    Driver(bool credentials, unsigned seed)
        : session_(pool_, credentials ? authLine : std::string_view(), limits()), seed_(seed | 1) {}

    // Feeds data from side in reads of pseudo-random sizes, at most one read when once;
    // returns the bytes taken.
    size_t feed(Side side, std::string_view data, bool once = false) {
        size_t taken = 0;
        while (taken < data.size()) {
            vlx::MutableSlices space;
            session_.readSpace(side, space);
            if (space.empty()) break;
            size_t want = std::min(data.size() - taken, nextSize());
            size_t copied = 0;
            for (auto s : space) {
                size_t n = std::min(s.size(), want - copied);
                std::memcpy(s.data(), data.data() + taken + copied, n);
                copied += n;
                if (copied == want) break;
            }
            session_.commitRead(side, copied);
            taken += copied;
            if (side == Side::upstream) remoteFed_ += copied;
            if (side == Side::upstream) noteTunnel();
            if (session_.answersUnpaired() && unpairedAt_ == std::string::npos) unpairedAt_ = upstream_.size();
            checkBounds();
            react();
            if (once) break;
        }
        return taken;
    }

    // What the event loop does after each event: open the upstream, answer PAC, write out.
    void react() {
        switch (session_.takeRequest()) {
        case ProxySession::Request::connectUpstream:
            check(!connectRequested_);
            connectRequested_ = true;
            session_.upstreamConnected();
            break;
        case ProxySession::Request::serveLocalPac:
        case ProxySession::Request::serveExternalPac:
            session_.answerClient("PAC");
            pac_ = true;
            break;
        case ProxySession::Request::none: break;
        }
        drain(Side::upstream, upstream_);
        drain(Side::client, client_);
        // The client's end reaches the remote only once no answer is owed to it (unless
        // the remote has ended): a remote may drop the answers it owes a peer that ended.
        if (session_.needsShutdown(Side::upstream)) {
            check(session_.inputEnded(Side::upstream) || !(session_.awaitingAnswer() || session_.answerRestOwed()));
        }
        for (Side side : {Side::upstream, Side::client}) {
            if (session_.needsShutdown(side)) session_.shutdownDone(side);
        }
        // More bytes at the client than the remote sent: a local answer (a refusal, a broken
        // request body's 400, a 502), which ends the pair as soon as it has been written.
        if (!pac_ && client_.size() > remoteFed_) check(session_.finished());
    }

    void drain(Side side, std::string& out) {
        for (int guard = 0; guard < 100000; ++guard) {
            vlx::ConstSlices slices;
            session_.output(side, slices);
            if (slices.empty()) return;
            size_t budget = nextSize(), written = 0;
            for (auto s : slices) {
                size_t n = std::min(s.size(), budget - written);
                out.append(reinterpret_cast<const char*>(s.data()), n);
                written += n;
                if (written == budget) break;
            }
            session_.commitWrite(side, written);
        }
        check(false);  // output that never drains
    }

    // Everything the client sent before an answer opened a tunnel or switched protocols
    // has been written by then (the remote answers only what it has received): from here
    // on, the remote's bytes must be the client's alone.
    void noteTunnel() {
        if (tunnelAt_ == std::string::npos && session_.relaysRaw()) tunnelAt_ = upstream_.size();
    }

    void checkBounds() {
        const auto l = limits();
        // The mark plus one read, plus a head being examined; towards the client a local answer.
        check(session_.pendingBytes(Side::upstream) <= l.highWaterMark + 5000 + l.maxHeadBytes);
        check(session_.pendingBytes(Side::client) <= l.highWaterMark + 5000 + 64);
    }

    size_t nextSize() {
        seed_ = seed_ * 1103515245u + 12345u;
        return 1 + (seed_ >> 16) % 5000;
    }

    // The local answer the client got behind the remote's bytes, if any.
    std::string_view localAnswer() const {
        for (std::string_view answer : localAnswers) {
            if (std::string_view(client_).ends_with(answer)) return answer;
        }
        return {};
    }

    vlx::BufferPool pool_;
    ProxySession session_;
    unsigned seed_;
    std::string upstream_;
    std::string client_;
    size_t tunnelAt_ = std::string::npos;
    size_t unpairedAt_ = std::string::npos;  // what the remote had got when pairing ended
    size_t remoteFed_ = 0;                   // the remote's bytes the session has taken
    bool connectRequested_ = false;
    bool pac_ = false;
};

// The remote must receive a prefix of what the client sent, with credentials lines
// spliced in only where a line has just ended (a refusal may cut the stream anywhere).
void checkUpstreamBytes(std::string_view sent, std::string_view received, bool credentials) {
    size_t s = 0;
    for (size_t r = 0; r < received.size();) {
        // A line the client sent itself, word for word, is never inserted next to: a
        // request with it gets no second one.
        const std::string_view line = received.substr(r, authLine.size());
        // Only ever after a CR LF: a remote that ends lines at CR LF alone would read the
        // line after a bare LF as part of the line before it.
        const bool inserted = credentials && r > 1 && received.substr(r - 2, 2) == "\r\n" &&
                              line == authLine.substr(0, line.size()) && sent.substr(s, authLine.size()) != authLine;
        if (inserted) {
            // A line cut short can only be the last thing the remote got.
            check(line.size() == authLine.size() || r + line.size() == received.size());
            r += line.size();
            continue;
        }
        check(s < sent.size() && received[r] == sent[s]);
        ++r;
        ++s;
    }
}

std::span<const std::byte> span(std::string_view s) { return {reinterpret_cast<const std::byte*>(s.data()), s.size()}; }

// The parsers must reach the same outcome whatever the read boundaries.
void checkParserSplitInvariance(std::string_view bytes) {
    vlx::RequestHeadParser whole, pieces;
    whole.consume(span(bytes));
    for (size_t i = 0; i < bytes.size(); i += 3) pieces.consume(span(bytes.substr(i, 3)));
    check(whole.result() == pieces.result());
    check(whole.consumed() == pieces.consumed());
    check(whole.requestLineEnd() == pieces.requestLineEnd());
    check(whole.headEnd() == pieces.headEnd());
    check(whole.isConnect() == pieces.isConnect());
    check(whole.unsupportedVersion() == pieces.unsupportedVersion());
    check(whole.pacPath() == pieces.pacPath());
    check(whole.hasProxyAuthorization() == pieces.hasProxyAuthorization());
    check(whole.hasUpgrade() == pieces.hasUpgrade());
    if (whole.result() == vlx::RequestHeadParser::Result::good) {
        // A head taken whole holds no bare LF: every line ends with CR LF.
        for (size_t i = bytes.find('\n'); i < whole.headEnd(); i = bytes.find('\n', i + 1)) {
            check(i > 0 && bytes[i - 1] == '\r');
        }
        check(whole.body() == pieces.body());
        check(whole.contentLength() == pieces.contentLength());
        // What follows the head, read as a chunked body.
        vlx::ChunkedBodyParser chunksWhole, chunksPieces;
        std::string_view body = bytes.substr(whole.headEnd());
        chunksWhole.consume(span(body));
        for (size_t i = 0; i < body.size(); i += 2) chunksPieces.consume(span(body.substr(i, 2)));
        check(chunksWhole.result() == chunksPieces.result());
        check(chunksWhole.consumed() == chunksPieces.consumed());
        check(chunksWhole.checked() == chunksPieces.checked());
        check(chunksWhole.checked() <= chunksWhole.consumed());
    }
}

struct Run {
    size_t taken = 0;        // client bytes taken before the remote's first byte
    size_t clientTaken = 0;  // all client bytes taken
    std::string upstream;
    std::string client;
    bool refused = false;
    bool pac = false;
    bool connected = false;
    bool unpaired = false;  // an answer came that no request asked for
};

// Feeds the remote's bytes and whatever the client still has in turns, one read each,
// until neither side takes more.
void alternate(Driver& driver, std::string_view fromRemote, std::string_view fromClient, size_t& remoteTaken,
               size_t& clientTaken) {
    for (;;) {
        const size_t r = driver.feed(Side::upstream, fromRemote.substr(remoteTaken), true);
        const size_t c = driver.feed(Side::client, fromClient.substr(clientTaken), true);
        remoteTaken += r;
        clientTaken += c;
        if (r == 0 && c == 0) return;
    }
}

bool isLengthLine(std::string_view line) {
    constexpr std::string_view name = "content-length:";
    if (line.size() < name.size()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(line[i])) != name[i]) return false;
    }
    return true;
}

// How many of the remote's bytes the client's bytes stand for: the same bytes in order,
// but for whole Content-Length lines the session removed; npos when they differ.
size_t matchRelayed(std::string_view relayed, std::string_view client) {
    size_t r = 0;
    for (size_t c = 0; c < client.size();) {
        if (r > 0 && r < relayed.size() && relayed[r - 1] == '\n' && isLengthLine(relayed.substr(r))) {
            const size_t end = relayed.find('\n', r);
            const std::string_view line = relayed.substr(r, end == std::string_view::npos ? end : end + 1 - r);
            // Removed unless the client got it (or, at its end, the start of it).
            if (end != std::string_view::npos && !line.starts_with(client.substr(c, line.size()))) {
                r = end + 1;
                continue;
            }
        }
        if (r >= relayed.size() || relayed[r] != client[c]) return std::string_view::npos;
        ++r;
        ++c;
    }
    return r;
}

// The length of the remote's bytes the client got: the start of them as they came, then
// at most one answer of the session's own.
size_t checkClientBytes(const Driver& driver, std::string_view fromRemote, size_t remoteTaken) {
    if (driver.pac_) {
        check(driver.upstream_.empty() && driver.client_ == "PAC");
        return 0;
    }
    const std::string_view relayed = fromRemote.substr(0, remoteTaken);
    std::string_view client = driver.client_;
    if (client == relayed) return relayed.size();
    size_t matched = matchRelayed(relayed, client);
    if (matched == relayed.size()) return matched;
    const std::string_view local = driver.localAnswer();
    client.remove_suffix(local.size());
    matched = matchRelayed(relayed, client);
    check(matched != std::string_view::npos);
    // Bytes of the remote's held back for good: only where the pair ends.
    check(matched == relayed.size() || !local.empty() || driver.session_.answersUnpaired());
    return matched;
}

Run drive(bool credentials, bool clientEnds, unsigned seed, std::string_view fromClient, std::string_view fromRemote,
          std::string_view trailer) {
    Driver driver(credentials, seed);
    Run run;
    run.taken = driver.feed(Side::client, fromClient);
    size_t clientTaken = run.taken, remoteTaken = 0;
    if (clientEnds && clientTaken == fromClient.size()) {
        driver.session_.endOfInput(Side::client);
        driver.react();
    }
    const std::string remote = std::string(fromRemote) + std::string(trailer);
    bool trailerBroke = false;
    size_t beforeTrailer = 0;
    if (driver.connectRequested_) {
        alternate(driver, fromRemote, fromClient, remoteTaken, clientTaken);
        // Behind an answer still underway, the trailer's first bytes may be its end; with
        // a request still unanswered, a well-formed trailer is its answer.
        const bool mayPair = driver.session_.answerUnderway() ||
                             (driver.session_.awaitingAnswer() && trailer == trailers[1]);
        if (remoteTaken == fromRemote.size() && !driver.session_.answersUnpaired() && !mayPair) {
            beforeTrailer = remoteTaken;
            alternate(driver, remote, fromClient, remoteTaken, clientTaken);
            trailerBroke = driver.session_.answersUnpaired();
        }
        // Whatever the client sends next goes out behind what was held, if anything.
        if (!clientEnds) clientTaken += driver.feed(Side::client, "NEXT");
        driver.session_.endOfInput(Side::upstream);
        driver.react();
        // Answers that cannot be paired end the pair at once: nothing waits for a time-out.
        if (driver.session_.answersUnpaired()) check(driver.session_.finished());
        // Nothing goes to a remote whose answers cannot be paired.
        if (driver.unpairedAt_ != std::string::npos) check(driver.upstream_.size() == driver.unpairedAt_);
    }
    check(!(driver.pac_ && driver.connectRequested_));
    std::string sent(fromClient.substr(0, std::min(clientTaken, fromClient.size())));
    if (clientTaken > fromClient.size()) sent += std::string_view("NEXT").substr(0, clientTaken - fromClient.size());
    checkUpstreamBytes(sent, driver.upstream_, credentials);
    if (driver.tunnelAt_ != std::string::npos && sent.find("Proxy-Authorization") == std::string::npos) {
        check(driver.upstream_.find(authLine, driver.tunnelAt_) == std::string::npos);
    }
    const size_t delivered = checkClientBytes(driver, remote, remoteTaken);
    if (trailerBroke) {
        // No byte of the answer that broke the pairing reached the client.
        check(delivered <= beforeTrailer);
    }
    if (!driver.connectRequested_ && !driver.pac_) {
        check(driver.upstream_.empty());
        check(driver.client_.empty() || driver.client_ == driver.localAnswer());
    }
    run.clientTaken = clientTaken;
    run.refused = !driver.localAnswer().empty() || driver.session_.refusedRequest();
    run.upstream = std::move(driver.upstream_);
    run.client = std::move(driver.client_);
    run.pac = driver.pac_;
    run.connected = driver.connectRequested_;
    run.unpaired = driver.session_.answersUnpaired();
    return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool credentials = data[0] & 1;
    const bool clientEnds = data[0] & 2;
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string_view fromClient = rest, fromRemote;
    if (size_t at = rest.find(marker); at != std::string_view::npos) {
        fromClient = rest.substr(0, at);
        fromRemote = rest.substr(at + marker.size());
    }
    checkParserSplitInvariance(fromClient);

    // The same bytes in other read and write sizes: unless a refusal cut the stream short
    // at a point that depends on the reads (or, for a body that broke, on whether any of
    // its request had been written), or the remote answered what it was not asked yet (a
    // point that depends on the writes), both remotes and clients see the same bytes.
    const std::string_view trailer = trailers[(data[0] >> 2) & 3];
    const Run first = drive(credentials, clientEnds, data[0] >> 2, fromClient, fromRemote, trailer);
    const Run second = drive(credentials, clientEnds, (data[0] >> 2) + 77, fromClient, fromRemote, trailer);
    if (first.taken == fromClient.size() && second.taken == fromClient.size() && !first.unpaired &&
        !second.unpaired) {
        check(first.refused == second.refused && first.pac == second.pac);
        if (!first.refused) {
            check(first.connected == second.connected);
            check(first.upstream == second.upstream);
            check(first.client == second.client);
        }
    }
    return 0;
}
