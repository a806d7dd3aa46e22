#include "proxy/ProxySession.h"

#include <algorithm>
#include <charconv>
#include <utility>

namespace vlx {

ProxySession::ProxySession(BufferPool& pool, std::string_view authorizationLine)
    : ProxySession(pool, authorizationLine, Limits{}) {}

ProxySession::ProxySession(BufferPool& pool, std::string_view authorizationLine, Limits limits)
    : authorizationLine_(authorizationLine), limits_(limits), toUpstream_(pool), toClient_(pool) {}

void ProxySession::readSpace(Side side, MutableSlices& out) {
    out.clear();
    if (!wantsRead(side)) return;
    if (side == Side::client) {
        size_t size = clientReadSize_.next();
        // The first request's head is never read past its examination limit.
        if (phase_ == Phase::sniffing || phase_ == Phase::head) {
            size = std::min(size, limits_.maxHeadBytes - std::min(limits_.maxHeadBytes, toUpstream_.size()));
        }
        toUpstream_.prepare(size, out);
    } else {
        toClient_.prepare(upstreamReadSize_.next(), out);
    }
}

void ProxySession::commitRead(Side side, size_t n) {
    if (side == Side::client) {
        toUpstream_.commit(n);
        clientReadSize_.record(n);
        if (n > 0 && hold_ == Hold::untilNextRead) hold_ = Hold::none;
        if (phase_ == Phase::sniffing || phase_ == Phase::head) examineHead();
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
        if (phase_ == Phase::head || (phase_ == Phase::sniffing && !toUpstream_.empty())) decide();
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
    insertPending_ = false;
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
    toUpstream_.clear();
    toClient_.append(answer);
    answered_ = true;
}

void ProxySession::examineHead() {
    size_t examined = request_.consumed();
    toUpstream_.visit(examined, toUpstream_.size() - examined, [this](std::span<const std::byte> piece) {
        return request_.consume(piece) == FirstRequestParser::Result::indeterminate;
    });
    decide();
}

void ProxySession::decide() {
    using Result = FirstRequestParser::Result;
    const bool undecidable = request_.result() == Result::bad || clientEnded_ ||
                             (request_.result() == Result::indeterminate && toUpstream_.size() >= limits_.maxHeadBytes);
    if (phase_ == Phase::sniffing) {
        if (request_.requestLineComplete()) {
            switch (request_.pacPath()) {
            case FirstRequestParser::PacPath::local:
            case FirstRequestParser::PacPath::main:
                pending_ = Request::serveLocalPac;
                phase_ = Phase::answering;
                return;
            case FirstRequestParser::PacPath::external:
                pending_ = Request::serveExternalPac;
                phase_ = Phase::answering;
                return;
            case FirstRequestParser::PacPath::none:
                break;
            }
            isConnect_ = request_.isConnect();
            upstreamRequested_ = true;
            pending_ = Request::connectUpstream;
            phase_ = Phase::head;
        } else if (undecidable) {
            // Not an HTTP request line: relayed as it is, with nothing inserted.
            upstreamRequested_ = true;
            pending_ = Request::connectUpstream;
            phase_ = Phase::relaying;
            return;
        } else {
            return;
        }
    }
    if (phase_ != Phase::head) return;
    if (request_.result() != Result::good && !undecidable) return;
    // Without a complete head, everything read so far counts as the head.
    const size_t headLength = request_.result() == Result::good ? request_.headEnd() : toUpstream_.size();
    addAuthenticationToRequest();
    if (isConnect_) {
        hold_ = Hold::awaitingStatus;
        sendableBeforeHold_ = headLength;
    }
    phase_ = Phase::relaying;
}

void ProxySession::addAuthenticationToRequest() {
    // Spliced in when written: the line goes right after the request line's CR LF.
    if (authorizationLine_.empty() || request_.hasProxyAuthorization()) return;
    insertPending_ = true;
    bytesBeforeInsert_ = request_.requestLineEnd();
    insertSent_ = 0;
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
    tunnelOpen_ = success;
    if (!success && clientEnded_) dropHeld();
}

void ProxySession::dropHeld() {
    toUpstream_.truncate(sendableBeforeHold_);
    hold_ = Hold::none;
}

void ProxySession::settle() {
    updatePause(towardsUpstreamPaused_, toUpstream_.size(), limits_);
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
    const size_t sendable = this->sendable(Side::upstream);
    if (!insertPending_) {
        toUpstream_.gather(0, sendable, out);
        return;
    }
    const size_t before = std::min(bytesBeforeInsert_, sendable);
    toUpstream_.gather(0, before, out);
    if (before < bytesBeforeInsert_ || out.full()) return;
    auto line = authorizationLine_.substr(insertSent_);
    out.push(std::span<const std::byte>(reinterpret_cast<const std::byte*>(line.data()), line.size()));
    toUpstream_.gather(bytesBeforeInsert_, sendable - bytesBeforeInsert_, out);
}

size_t ProxySession::sendable(Side towards) const {
    if (towards == Side::client) return toClient_.size();
    if (phase_ != Phase::relaying || !upstreamConnected_) return 0;
    return hold_ == Hold::none ? toUpstream_.size() : sendableBeforeHold_;
}

void ProxySession::commitWrite(Side side, size_t n) {
    if (side == Side::client) {
        if (n > 0) sentToClient_ = true;
        toClient_.consume(n);
        settle();
        return;
    }
    while (n > 0) {
        if (insertPending_ && bytesBeforeInsert_ == 0) {
            size_t take = std::min(n, authorizationLine_.size() - insertSent_);
            insertSent_ += take;
            n -= take;
            if (insertSent_ == authorizationLine_.size()) insertPending_ = false;
            continue;
        }
        size_t take = insertPending_ ? std::min(n, bytesBeforeInsert_) : n;
        toUpstream_.consume(take);
        if (insertPending_) bytesBeforeInsert_ -= take;
        if (hold_ != Hold::none) sendableBeforeHold_ -= take;
        n -= take;
    }
    settle();
}

bool ProxySession::wantsRead(Side side) const {
    if (phase_ == Phase::answering) return false;
    const Side towards = side == Side::client ? Side::upstream : Side::client;
    if (limits_.budget && limits_.budget->exhausted() && sendable(towards) > 0) return false;
    if (side == Side::client) return !clientEnded_ && !towardsUpstreamPaused_;
    return upstreamConnected_ && !upstreamEnded_ && !towardsClientPaused_;
}

bool ProxySession::needsShutdown(Side side) const {
    if (!upstreamConnected_ || phase_ == Phase::answering) return false;
    if (side == Side::upstream) {
        // Held bytes keep the end back; with none left, it may go before a CONNECT's answer.
        return clientEnded_ && !upstreamShutDown_ && phase_ == Phase::relaying && toUpstream_.empty() &&
               !insertPending_;
    }
    return upstreamEnded_ && !clientShutDown_ && toClient_.empty();
}

void ProxySession::shutdownDone(Side side) {
    (side == Side::client ? clientShutDown_ : upstreamShutDown_) = true;
}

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

} // namespace vlx
