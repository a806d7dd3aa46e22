#pragma once

#include <cstddef>
#include <string_view>

#include "proxy/AdaptiveReadSize.h"
#include "proxy/BufferPool.h"
#include "proxy/ByteQueue.h"
#include "proxy/FirstRequestParser.h"
#include "proxy/MemoryBudget.h"
#include "proxy/SliceList.h"
#include "proxy/StatusLineParser.h"

namespace vlx {

// What happens to the bytes of one proxied connection pair, without any socket: the
// client's first request is examined (PAC paths, CONNECT, the Proxy-Authorization
// line), the credentials line is spliced in after its request line, a CONNECT tunnel's
// early bytes are held until the remote's status line, each direction is bounded by a
// high-water mark, and each side's end of output is passed on to the other. The event
// loop moves bytes in and out; this class decides what may move.
class ProxySession {
public:
    enum class Side { client, upstream };
    enum class Request { none, connectUpstream, serveLocalPac, serveExternalPac };

    struct Limits {
        size_t highWaterMark = 1024 * 1024;  // unsent bytes that pause reading the other side
        size_t lowWaterMark = 256 * 1024;    // reading resumes when they drain below this
        size_t maxHeadBytes = 64 * 1024;     // the first request's head is examined this far
        // Shared by every connection: while it is exhausted, a side is read only when the
        // bytes queued from it cannot be written anyway (so every pair keeps moving).
        const MemoryBudget* budget = nullptr;
    };

    // authorizationLine: the whole header line with its CR LF; empty inserts nothing.
    // The text must outlive the session.
    ProxySession(BufferPool& pool, std::string_view authorizationLine);
    ProxySession(BufferPool& pool, std::string_view authorizationLine, Limits limits);

    // Space for the next read from side (out is left empty when side must not be read).
    void readSpace(Side side, MutableSlices& out);
    // n bytes from side have landed in the space that readSpace gave.
    void commitRead(Side side, size_t n);
    // The read found nothing to take (it would have blocked): the space is given back.
    void abandonRead(Side side);
    // The peer on side has ended its output.
    void endOfInput(Side side);

    // What the first bytes asked the loop to do; given once.
    Request takeRequest();
    void upstreamConnected();
    // Answers the client with "HTTP/1.1 <code> <message>" and an empty line, then the pair
    // closes; nothing more goes upstream (the upstream connection could not be opened).
    void sendErrorResponse(int code, std::string_view message);
    // Sends a local answer (a PAC script) to the client; then the pair closes.
    void answerClient(std::string_view answer);

    // The bytes to write to side now (out is cleared first).
    void output(Side side, ConstSlices& out) const;
    // n bytes of output(side) have been written.
    void commitWrite(Side side, size_t n);

    bool wantsRead(Side side) const;
    // The end of output is to be passed on to side now (shutdown of its sending).
    bool needsShutdown(Side side) const;
    void shutdownDone(Side side);
    // Nothing more will move on this pair: both connections may close.
    bool finished() const;

    // The client's first request head is still incomplete.
    bool awaitingFirstHead() const { return phase_ == Phase::sniffing || phase_ == Phase::head; }
    // A request has gone upstream and the remote has not sent a byte back yet.
    bool awaitingAnswer() const { return upstreamConnected_ && phase_ == Phase::relaying && !answerStarted_; }
    // Some byte has been written to the client.
    bool sentToClient() const { return sentToClient_; }
    // The peer on side has ended its output.
    bool inputEnded(Side side) const { return side == Side::client ? clientEnded_ : upstreamEnded_; }
    // A tunnel is open and nothing is left to rewrite: bytes may pass without this session.
    bool relaysRaw() const { return tunnelOpen_ && !insertPending_ && phase_ == Phase::relaying; }

    // For tests and diagnostics.
    size_t pendingBytes(Side towards) const;
    bool upstreamRequested() const { return upstreamRequested_; }

private:
    enum class Phase { sniffing, head, relaying, answering };
    enum class Hold {
        none,
        awaitingStatus,  // CONNECT sent, the remote's status line not read yet
        untilNextRead,   // refused: held bytes go out ahead of the client's next bytes
        never,           // no status line will come: held bytes never go out
    };

    void examineHead();
    void decide();
    void addAuthenticationToRequest();
    void examineStatus(size_t newBytes);
    void handleConnectResponse(bool success);
    void dropHeld();
    void settle();
    static void updatePause(bool& paused, size_t size, const Limits& limits);
    size_t sendable(Side towards) const;

    std::string_view authorizationLine_;
    Limits limits_;
    ByteQueue toUpstream_;
    ByteQueue toClient_;
    FirstRequestParser request_;
    StatusLineParser status_;
    AdaptiveReadSize clientReadSize_;
    AdaptiveReadSize upstreamReadSize_;

    Phase phase_ = Phase::sniffing;
    Request pending_ = Request::none;
    Hold hold_ = Hold::none;
    size_t sendableBeforeHold_ = 0;  // queued bytes ahead of the held ones
    bool insertPending_ = false;
    size_t bytesBeforeInsert_ = 0;   // queued bytes still to go before the credentials line
    size_t insertSent_ = 0;
    bool isConnect_ = false;
    bool upstreamRequested_ = false;
    bool upstreamConnected_ = false;
    bool answered_ = false;
    bool answerStarted_ = false;
    bool sentToClient_ = false;
    bool tunnelOpen_ = false;
    bool clientEnded_ = false;
    bool upstreamEnded_ = false;
    bool clientShutDown_ = false;
    bool upstreamShutDown_ = false;
    bool towardsUpstreamPaused_ = false;
    bool towardsClientPaused_ = false;
};

} // namespace vlx
