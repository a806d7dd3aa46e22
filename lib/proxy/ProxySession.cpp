#include "proxy/ProxySession.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <utility>

namespace vlx {

ProxySession::ProxySession(BufferPool& pool, std::string_view authorizationLine)
    : ProxySession(pool, authorizationLine, Limits{}) {}

ProxySession::ProxySession(BufferPool& pool, std::string_view authorizationLine, Limits limits)
    : limits_(limits), toUpstream_(pool), toClient_(pool), inserts_(authorizationLine) {}

void ProxySession::readSpace(Side side, MutableSlices& out) {
    out.clear();
    if (!wantsRead(side)) return;
    if (side == Side::client) {
        size_t size = clientReadSize_.next();
        // A head (or chunk-size line, or trailer section) is never read past its limit.
        if (examining()) {
            const uint64_t unchecked = std::min<uint64_t>(queueEnd() - sendableEnd_, limits_.maxHeadBytes);
            size = static_cast<size_t>(std::min<uint64_t>(size, limits_.maxHeadBytes - unchecked));
        }
        toUpstream_.prepare(std::min(size, readAllowance(Side::upstream)), out);
    } else {
        toClient_.prepare(std::min(upstreamReadSize_.next(), readAllowance(Side::client)), out);
    }
}

size_t ProxySession::readAllowance(Side towards) const {
    if (!limits_.budget) return std::numeric_limits<size_t>::max();
    // Read space is charged when it is prepared, before the read: a read as large as the
    // adaptive guess would take each pair past the budget by up to that guess.
    size_t blocks = limits_.budget->headroom() / BufferPool::blockSize;
    // With the budget spent, a pair with nothing to send still takes one block, so that
    // every pair keeps moving.
    if (blocks == 0 && sendable(towards) == 0) blocks = 1;
    const ByteQueue& queue = towards == Side::upstream ? toUpstream_ : toClient_;
    return queue.spareInTail() + blocks * BufferPool::blockSize;
}

void ProxySession::commitRead(Side side, size_t n) {
    if (side == Side::client) {
        toUpstream_.commit(n);
        clientReadSize_.record(n);
        if (n > 0 && hold_ == Hold::untilNextRead) hold_ = Hold::none;
        parse();
    } else {
        toClient_.commit(n);
        upstreamReadSize_.record(n);
        if (n > 0) answerStarted_ = true;
        if (hold_ == Hold::awaitingStatus) examineStatus(n);
    }
    settle();
}

void ProxySession::abandonRead(Side side) { (side == Side::client ? toUpstream_ : toClient_).commit(0); }

void ProxySession::endOfInput(Side side) {
    if (side == Side::client) {
        clientEnded_ = true;
        if (phase_ == Phase::first && !toUpstream_.empty()) {
            // The first request ended before its head did.
            refuse();
        } else {
            dropUnchecked();
        }
        if (hold_ == Hold::untilNextRead || hold_ == Hold::never) dropHeld();
    } else {
        upstreamEnded_ = true;
        if (hold_ == Hold::awaitingStatus) {
            hold_ = Hold::never;
            if (clientEnded_) dropHeld();
        }
    }
    settle();
}

ProxySession::Request ProxySession::takeRequest() { return std::exchange(pending_, Request::none); }

void ProxySession::upstreamConnected() { upstreamConnected_ = true; }

void ProxySession::sendErrorResponse(int code, std::string_view message) {
    hold_ = Hold::none;
    inserts_.clear();
    pending_ = Request::none;
    char status[32] = "HTTP/1.1 ";
    char* end = std::to_chars(status + 9, status + sizeof status - 1, code).ptr;
    *end++ = ' ';
    answerClient(std::string_view(status, static_cast<size_t>(end - status)));
    toClient_.append(message);
    toClient_.append("\r\n\r\n");
}

void ProxySession::answerClient(std::string_view answer) {
    phase_ = Phase::answering;
    // Whatever the client sent after a request that is answered here is ignored.
    consumed_ += toUpstream_.size();
    toUpstream_.clear();
    toClient_.append(answer);
    answered_ = true;
}

void ProxySession::parse() {
    if (phase_ == Phase::answering) return;
    if (stage_ == Stage::raw) {
        parsed_ = sendableEnd_ = queueEnd();
        return;
    }
    while (parsed_ < queueEnd() && !parseStalled_ && phase_ != Phase::answering) {
        const uint64_t before = parsed_;
        toUpstream_.visit(static_cast<size_t>(parsed_ - consumed_), static_cast<size_t>(queueEnd() - parsed_),
                          [this](std::span<const std::byte> piece) {
                              while (!piece.empty()) {
                                  const size_t n = advance(piece);
                                  if (n == 0) return false;
                                  parsed_ += n;
                                  piece = piece.subspan(n);
                              }
                              return true;
                          });
        if (parsed_ == before) break;
    }
    if (phase_ == Phase::first && sendableEnd_ > 0) {
        // The remote is asked for once there is something to send it: a request refused
        // here never costs it a connection.
        phase_ = Phase::relaying;
        upstreamRequested_ = true;
        pending_ = Request::connectUpstream;
    }
    if (clientEnded_) dropUnchecked();
}

// Takes what the current stage needs from piece; 0 when parsing must stop here.
size_t ProxySession::advance(std::span<const std::byte> piece) {
    switch (stage_) {
    case Stage::head: return advanceHead(piece);
    case Stage::lengthBody: {
        const size_t take = static_cast<size_t>(std::min<uint64_t>(bodyRemaining_, piece.size()));
        bodyRemaining_ -= take;
        sendableEnd_ = parsed_ + take;
        if (bodyRemaining_ == 0) bodyComplete(sendableEnd_);
        return take;
    }
    case Stage::chunkedBody: return advanceChunked(piece);
    case Stage::raw: sendableEnd_ = parsed_ + piece.size(); return piece.size();
    }
    return 0;
}

size_t ProxySession::advanceHead(std::span<const std::byte> piece) {
    using Result = RequestHeadParser::Result;
    if (head_.consumed() == 0 && inserts_.full()) {
        // Resumed once written credentials lines make room.
        parseStalled_ = true;
        return 0;
    }
    const size_t before = head_.consumed();
    const bool lineWasComplete = head_.requestLineComplete();
    const Result result = head_.consume(piece);
    const size_t n = head_.consumed() - before;
    if (firstRequest_ && !lineWasComplete && head_.requestLineComplete()) {
        // The PAC paths are answered here, on a connection's first request only.
        switch (head_.pacPath()) {
        case RequestHeadParser::PacPath::local:
        case RequestHeadParser::PacPath::main:
            pending_ = Request::serveLocalPac;
            phase_ = Phase::answering;
            return 0;
        case RequestHeadParser::PacPath::external:
            pending_ = Request::serveExternalPac;
            phase_ = Phase::answering;
            return 0;
        case RequestHeadParser::PacPath::none: break;
        }
    }
    const bool overLimit = parsed_ + n - sendableEnd_ >= limits_.maxHeadBytes;
    if (result == Result::bad || (result == Result::indeterminate && overLimit)) {
        refuse();
        return 0;
    }
    if (result == Result::good) headComplete(elementStart_ + head_.headEnd());
    return n;
}

size_t ProxySession::advanceChunked(std::span<const std::byte> piece) {
    using Result = ChunkedBodyParser::Result;
    const uint64_t before = chunks_.consumed();
    const Result result = chunks_.consume(piece);
    const size_t n = static_cast<size_t>(chunks_.consumed() - before);
    if (chunks_.checked() > 0) sendableEnd_ = elementStart_ + chunks_.checked();
    if (result == Result::bad ||
        (result == Result::indeterminate && parsed_ + n - sendableEnd_ >= limits_.maxHeadBytes)) {
        refuse();
        return 0;
    }
    if (result == Result::good) bodyComplete(sendableEnd_);
    return n;
}

void ProxySession::headComplete(uint64_t end) {
    addAuthenticationToRequest(elementStart_ + head_.requestLineEnd());
    // A chunked request's head waits for its first chunk-size line to be checked, so that
    // a broken body is refused before the remote has seen any of the request; unless the
    // client waits for an interim answer before it sends the body.
    const bool holdHead =
        head_.body() == RequestHeadParser::Body::chunked && !head_.hasExpectation() && !head_.isConnect();
    if (!holdHead) sendableEnd_ = end;
    elementStart_ = end;
    const bool first = std::exchange(firstRequest_, false);
    if (head_.isConnect()) {
        // A tunnel: what follows is not HTTP. A first CONNECT's early bytes wait for the
        // remote's answer; on a later one the remote may still be answering earlier
        // requests, so nothing is held.
        if (first) {
            hold_ = Hold::awaitingStatus;
            holdEnd_ = end;
        }
        stage_ = Stage::raw;
        return;
    }
    switchAfterBody_ = head_.hasUpgrade();
    switch (head_.body()) {
    case RequestHeadParser::Body::none: bodyComplete(end); return;
    case RequestHeadParser::Body::length:
        stage_ = Stage::lengthBody;
        bodyRemaining_ = head_.contentLength();
        return;
    case RequestHeadParser::Body::chunked:
        stage_ = Stage::chunkedBody;
        chunks_.reset();
        return;
    }
}

void ProxySession::bodyComplete(uint64_t end) {
    if (switchAfterBody_) {
        // The remote may switch protocols: from here on the bytes are not HTTP requests.
        stage_ = Stage::raw;
        return;
    }
    startHead(end);
}

void ProxySession::startHead(uint64_t at) {
    stage_ = Stage::head;
    elementStart_ = at;
    head_.reset();
}

void ProxySession::refuse() { sendErrorResponse(400, "Bad Request"); }

void ProxySession::dropUnchecked() {
    // At the client's end, a head (or chunk framing) that is not complete never leaves;
    // bytes not parsed yet are parsed first.
    if (!clientEnded_ || phase_ != Phase::relaying || !examining() || parseStalled_) return;
    if (parsed_ < queueEnd()) return;
    toUpstream_.truncate(static_cast<size_t>(sendableEnd_ - consumed_));
    // A chunked request's head waiting for its first chunk goes too, with its line.
    inserts_.dropFrom(sendableEnd_);
    parsed_ = sendableEnd_;
}

void ProxySession::addAuthenticationToRequest(uint64_t requestLineEnd) {
    // Spliced in when written: the line goes right after the request line's line end.
    if (!inserts_.hasLine() || head_.hasProxyAuthorization()) return;
    inserts_.push(requestLineEnd);
}

void ProxySession::examineStatus(size_t newBytes) {
    using Result = StatusLineParser::Result;
    toClient_.visit(toClient_.size() - newBytes, newBytes, [this](std::span<const std::byte> piece) {
        return status_.consume(piece) == Result::indeterminate;
    });
    if (status_.result() == Result::good) {
        // The tunnel opens on a 2xx status code only, read from the status line.
        handleConnectResponse(status_.statusCode() / 100 == 2);
    } else if (status_.result() == Result::bad) {
        hold_ = Hold::never;
        if (clientEnded_) dropHeld();
    }
}

void ProxySession::handleConnectResponse(bool success) {
    hold_ = success ? Hold::none : Hold::untilNextRead;
    if (!success && clientEnded_) dropHeld();
}

void ProxySession::dropHeld() {
    if (holdEnd_ < queueEnd()) toUpstream_.truncate(static_cast<size_t>(holdEnd_ - consumed_));
    parsed_ = sendableEnd_ = queueEnd();
    hold_ = Hold::none;
}

void ProxySession::settle() {
    // Bytes still being examined are bounded by the head limit; the mark bounds the rest.
    const uint64_t checkedEnd = std::max(consumed_, std::min(sendableEnd_, queueEnd()));
    updatePause(towardsUpstreamPaused_, static_cast<size_t>(checkedEnd - consumed_), limits_);
    updatePause(towardsClientPaused_, toClient_.size(), limits_);
    // A refused CONNECT's held bytes wait for the client's next bytes; when reading from
    // the client is paused those are already waiting, so the held bytes go now.
    if (hold_ == Hold::untilNextRead && towardsUpstreamPaused_) hold_ = Hold::none;
}

void ProxySession::updatePause(bool& paused, size_t size, const Limits& limits) {
    if (size >= limits.highWaterMark) {
        paused = true;
    } else if (size <= limits.lowWaterMark) {
        paused = false;
    }
}

void ProxySession::output(Side side, ConstSlices& out) const {
    out.clear();
    if (side == Side::client) {
        toClient_.gather(0, toClient_.size(), out);
        return;
    }
    if (phase_ != Phase::relaying || !upstreamConnected_) return;
    inserts_.gather(toUpstream_, consumed_, sendable(Side::upstream), out);
}

size_t ProxySession::sendable(Side towards) const {
    if (towards == Side::client) return toClient_.size();
    if (phase_ != Phase::relaying || !upstreamConnected_) return 0;
    const uint64_t end = hold_ == Hold::none ? sendableEnd_ : std::min(sendableEnd_, holdEnd_);
    return static_cast<size_t>(std::min(end, queueEnd()) - consumed_);
}

void ProxySession::commitWrite(Side side, size_t n) {
    if (side == Side::client) {
        if (n > 0) sentToClient_ = true;
        toClient_.consume(n);
        settle();
        return;
    }
    inserts_.commit(toUpstream_, consumed_, n);
    if (parseStalled_ && !inserts_.full()) {
        parseStalled_ = false;
        parse();
    }
    settle();
}

bool ProxySession::wantsRead(Side side) const {
    if (phase_ == Phase::answering) return false;
    const Side towards = side == Side::client ? Side::upstream : Side::client;
    // Not even one more block fits: only a pair with nothing to send reads (one block).
    if (limits_.budget && limits_.budget->headroom() < BufferPool::blockSize && sendable(towards) > 0) return false;
    if (side == Side::client) {
        // At the head limit with bytes not yet parsed: reading resumes once writes make room.
        const bool atHeadLimit = examining() && queueEnd() - sendableEnd_ >= limits_.maxHeadBytes;
        return !clientEnded_ && !towardsUpstreamPaused_ && !atHeadLimit;
    }
    return upstreamConnected_ && !upstreamEnded_ && !towardsClientPaused_;
}

bool ProxySession::needsShutdown(Side side) const {
    if (!upstreamConnected_ || phase_ == Phase::answering) return false;
    if (side == Side::upstream) {
        // Held bytes keep the end back; with none left, it may go before a CONNECT's answer.
        return clientEnded_ && !upstreamShutDown_ && phase_ == Phase::relaying && toUpstream_.empty() &&
               inserts_.empty();
    }
    return upstreamEnded_ && !clientShutDown_ && toClient_.empty();
}

void ProxySession::shutdownDone(Side side) { (side == Side::client ? clientShutDown_ : upstreamShutDown_) = true; }

bool ProxySession::finished() const {
    if (phase_ == Phase::answering) return answered_ && toClient_.empty();
    if (!upstreamRequested_) return clientEnded_;
    if (!upstreamConnected_) return false;
    if (clientShutDown_ && upstreamShutDown_) return true;
    // Held bytes that can never leave keep nothing open once the remote is done.
    return hold_ == Hold::never && upstreamEnded_ && clientShutDown_;
}

size_t ProxySession::pendingBytes(Side towards) const {
    return towards == Side::client ? toClient_.size() : toUpstream_.size();
}

}  // namespace vlx
