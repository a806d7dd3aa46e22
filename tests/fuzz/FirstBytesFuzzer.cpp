// Drives a ProxySession with arbitrary first bytes from the client and an arbitrary
// first answer from the remote, split into reads of varying sizes, and checks what the
// remote and the client receive.
//
// Input: one flags byte (bit 0: credentials configured, bit 1: the client ends its
// output, bits 2-7: read sizes), then the client's bytes, then optionally the marker
// "\n--upstream--\n" followed by the remote's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "proxy/RequestHeadParser.h"
#include "proxy/ProxySession.h"

namespace {

using vlx::ProxySession;
using Side = ProxySession::Side;

constexpr std::string_view marker = "\n--upstream--\n";
constexpr std::string_view authLine = "Proxy-Authorization: Basic dTpw\r\n";

void check(bool condition) {
    if (!condition) std::abort();
}

class Driver {
public:
    Driver(bool credentials, unsigned seed)
        : session_(pool_, credentials ? authLine : std::string_view(), limits()), seed_(seed | 1) {}

    static ProxySession::Limits limits() {
        ProxySession::Limits l;
        l.highWaterMark = 4096;  // small marks so that short inputs reach them
        l.lowWaterMark = 1024;
        l.maxHeadBytes = 2048;
        return l;
    }

    // Feeds data from side in reads of pseudo-random sizes; returns the bytes taken.
    size_t feed(Side side, std::string_view data) {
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
            checkBounds();
            react();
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
        case ProxySession::Request::none:
            break;
        }
        drain(Side::upstream, upstream_);
        drain(Side::client, client_);
        for (Side side : {Side::upstream, Side::client}) {
            if (session_.needsShutdown(side)) session_.shutdownDone(side);
        }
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

    void checkBounds() {
        const auto l = limits();
        // One read past the mark at most, plus a local answer.
        check(session_.pendingBytes(Side::upstream) <= l.highWaterMark + 65536);
        check(session_.pendingBytes(Side::client) <= l.highWaterMark + 65536 + 64);
    }

    size_t nextSize() {
        seed_ = seed_ * 1103515245u + 12345u;
        return 1 + (seed_ >> 16) % 5000;
    }

    vlx::BufferPool pool_;
    ProxySession session_;
    unsigned seed_;
    std::string upstream_;
    std::string client_;
    bool connectRequested_ = false;
    bool pac_ = false;
};

// The remote must receive a prefix of what the client sent, with at most the
// credentials line spliced in right after the first CR LF.
void checkUpstreamBytes(std::string_view sent, std::string_view received, bool credentials) {
    if (received.size() <= sent.size() && sent.substr(0, received.size()) == received) return;
    check(credentials);
    size_t lineEnd = sent.find("\r\n");
    check(lineEnd != std::string_view::npos);
    lineEnd += 2;
    check(received.substr(0, lineEnd) == sent.substr(0, lineEnd));
    received.remove_prefix(lineEnd);
    check(received.substr(0, authLine.size()) == authLine);
    received.remove_prefix(authLine.size());
    sent.remove_prefix(lineEnd);
    check(received.size() <= sent.size() && sent.substr(0, received.size()) == received);
}

// The parser must reach the same outcome whatever the read boundaries.
void checkParserSplitInvariance(std::string_view bytes) {
    using vlx::RequestHeadParser;
    RequestHeadParser whole, pieces;
    auto span = [](std::string_view s) { return std::span<const std::byte>(reinterpret_cast<const std::byte*>(s.data()), s.size()); };
    whole.consume(span(bytes));
    for (size_t i = 0; i < bytes.size(); i += 3) pieces.consume(span(bytes.substr(i, 3)));
    check(whole.result() == pieces.result());
    check(whole.consumed() == pieces.consumed());
    check(whole.requestLineEnd() == pieces.requestLineEnd());
    check(whole.headEnd() == pieces.headEnd());
    check(whole.isConnect() == pieces.isConnect());
    check(whole.pacPath() == pieces.pacPath());
    check(whole.hasProxyAuthorization() == pieces.hasProxyAuthorization());
}

} // namespace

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

    Driver driver(credentials, data[0] >> 2);
    size_t taken = driver.feed(Side::client, fromClient);
    if (clientEnds) {
        driver.session_.endOfInput(Side::client);
        driver.react();
    }
    if (driver.connectRequested_) {
        driver.feed(Side::upstream, fromRemote);
        driver.session_.endOfInput(Side::upstream);
        driver.react();
        // Whatever the client sends next goes out behind what was held.
        driver.feed(Side::client, "NEXT");
    }
    check(!(driver.pac_ && driver.connectRequested_));
    if (driver.pac_) check(driver.upstream_.empty() && driver.client_ == "PAC");
    checkUpstreamBytes(std::string(fromClient.substr(0, taken)) + (driver.connectRequested_ ? "NEXT" : ""),
                       driver.upstream_, credentials);
    if (driver.connectRequested_) {
        // The remote's bytes reach the client unchanged.
        check(driver.client_ == fromRemote.substr(0, driver.client_.size()));
    }
    if (clientEnds && driver.connectRequested_) check(driver.session_.finished());
    return 0;
}
