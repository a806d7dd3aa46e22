#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "proxy/AdaptiveReadSize.h"
#include "proxy/BufferPool.h"
#include "proxy/ByteQueue.h"
#include "proxy/ChunkedBodyParser.h"
#include "proxy/CredentialsSplice.h"
#include "proxy/MemoryBudget.h"
#include "proxy/RequestHeadParser.h"
#include "proxy/SliceList.h"
#include "proxy/StatusLineParser.h"

namespace vlx {

// What happens to the bytes of one proxied connection pair, without any socket: the
// client's first request decides between a PAC answer and the remote; every request
// head on the connection is read (and bodies delimited) so that the credentials line is
// spliced in after each request line that lacks one, and a head that is malformed, too
// long or ambiguous about where its body ends is answered 400 before any of it leaves;
// after a CONNECT or a protocol switch bytes pass raw; a first CONNECT's early bytes are
// held until the remote's status line; each direction is bounded by a high-water mark,
// and each side's end of output is passed on to the other. The event loop moves bytes in
// and out; this class decides what may move.
class ProxySession {
public:
    enum class Side { client, upstream };
    enum class Request { none, connectUpstream, serveLocalPac, serveExternalPac };

    struct Limits {
        size_t highWaterMark = 1024 * 1024;  // unsent bytes that pause reading the other side
        size_t lowWaterMark = 256 * 1024;    // reading resumes when they drain below this
        size_t maxHeadBytes = 128 * 1024;    // longest request head (and chunk-size line, trailers)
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

    // What the first request asked the loop to do; given once.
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

    // A request head is awaited and incomplete: the first one from the start, a later one
    // once its first byte has come (an idle kept-alive connection awaits nothing).
    bool awaitingHead() const {
        return phase_ != Phase::answering && stage_ == Stage::head && !parseStalled_ &&
               (firstRequest_ || queueEnd() > elementStart_);
    }
    // A request has gone upstream and the remote has not sent a byte back yet.
    bool awaitingAnswer() const { return upstreamConnected_ && phase_ == Phase::relaying && !answerStarted_; }
    // Some byte has been written to the client.
    bool sentToClient() const { return sentToClient_; }
    // The peer on side has ended its output.
    bool inputEnded(Side side) const { return side == Side::client ? clientEnded_ : upstreamEnded_; }
    // Bytes pass raw both ways (an open tunnel or a switched protocol the remote has
    // answered) and nothing is held or left to insert: they may bypass this session.
    bool relaysRaw() const {
        return stage_ == Stage::raw && hold_ == Hold::none && inserts_.empty() && answerStarted_ &&
               phase_ == Phase::relaying && upstreamConnected_;
    }

    // For tests and diagnostics.
    size_t pendingBytes(Side towards) const;
    bool upstreamRequested() const { return upstreamRequested_; }

private:
    enum class Phase {
        first,      // nothing of the first request may leave yet
        relaying,   // the remote has been asked for
        answering,  // a local answer goes to the client, then the pair closes
    };
    // What the next client bytes are.
    enum class Stage { head, lengthBody, chunkedBody, raw };
    enum class Hold {
        none,
        awaitingStatus,  // CONNECT sent, the remote's status line not read yet
        untilNextRead,   // refused: held bytes go out ahead of the client's next bytes
        never,           // no status line will come: held bytes never go out
    };
    uint64_t queueEnd() const { return consumed_ + toUpstream_.size(); }
    bool examining() const { return stage_ == Stage::head || stage_ == Stage::chunkedBody; }
    void parse();
    size_t advance(std::span<const std::byte> piece);
    size_t advanceHead(std::span<const std::byte> piece);
    size_t advanceChunked(std::span<const std::byte> piece);
    void headComplete(uint64_t end);
    void bodyComplete(uint64_t end);
    void startHead(uint64_t at);
    void refuse();
    void dropUnchecked();
    void addAuthenticationToRequest(uint64_t requestLineEnd);
    void examineStatus(size_t newBytes);
    void handleConnectResponse(bool success);
    void dropHeld();
    void settle();
    static void updatePause(bool& paused, size_t size, const Limits& limits);
    size_t sendable(Side towards) const;
    // The most a read may take towards that side without overrunning the memory budget.
    size_t readAllowance(Side towards) const;

    Limits limits_;
    ByteQueue toUpstream_;
    ByteQueue toClient_;
    RequestHeadParser head_;
    ChunkedBodyParser chunks_;
    StatusLineParser status_;
    AdaptiveReadSize clientReadSize_;
    AdaptiveReadSize upstreamReadSize_;

    Phase phase_ = Phase::first;
    Stage stage_ = Stage::head;
    Request pending_ = Request::none;
    Hold hold_ = Hold::none;
    // Positions in the client's byte stream (counted from its first byte).
    uint64_t consumed_ = 0;      // written upstream (or dropped): the queue starts here
    uint64_t parsed_ = 0;        // looked at by the parsers
    uint64_t elementStart_ = 0;  // where the head or body being read began
    uint64_t sendableEnd_ = 0;   // everything before it is known good and may go
    uint64_t holdEnd_ = 0;       // a first CONNECT's head ends here; what follows is held
    uint64_t bodyRemaining_ = 0;
    CredentialsSplice inserts_;  // where credentials lines go in the client's byte stream
    bool firstRequest_ = true;
    bool switchAfterBody_ = false;  // the request asked to switch protocols
    bool parseStalled_ = false;     // no room for another credentials line yet
    bool upstreamRequested_ = false;
    bool upstreamConnected_ = false;
    bool answered_ = false;
    bool answerStarted_ = false;
    bool sentToClient_ = false;

    bool clientEnded_ = false;
    bool upstreamEnded_ = false;
    bool clientShutDown_ = false;
    bool upstreamShutDown_ = false;
    bool towardsUpstreamPaused_ = false;
    bool towardsClientPaused_ = false;
};

}  // namespace vlx
