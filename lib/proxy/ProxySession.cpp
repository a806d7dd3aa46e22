#include "proxy/ProxySession.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <utility>

namespace vlx {

namespace {

std::string_view reasonFor(int code) {
    switch (code) {
    case 431: return "Request Header Fields Too Large";
    case 505: return "HTTP Version Not Supported";
    default: return "Bad Request";
    }
}

}  // namespace

ProxySession::ProxySession(BufferPool& pool, std::string_view authorizationLine)
    : ProxySession(pool, authorizationLine, Limits{}) {}

ProxySession::ProxySession(BufferPool& pool, std::string_view authorizationLine, Limits limits)
    : limits_(limits),
      toUpstream_(pool),
      toClient_(pool),
      requests_(limits.maxHeadBytes),
      // A withheld answer head must fit under the mark at which reading the remote resumes.
      answers_(std::min(limits.maxHeadBytes, limits.lowWaterMark)),
      inserts_(authorizationLine) {}

void ProxySession::readSpace(Side side, MutableSlices& out) {
    out.clear();
    if (!wantsRead(side)) return;
    if (side == Side::client) {
        size_t size = clientReadSize_.next();
        // Bytes that must be checked (a head, chunk framing, held bytes) are never read
        // past the head limit.
        if (requests_.examining()) {
            const uint64_t unchecked =
                std::min<uint64_t>(queueEnd() - requests_.sendableEnd(), limits_.maxHeadBytes);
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
        parse();
    } else {
        toClient_.commit(n);
        upstreamReadSize_.record(n);
        frameAnswers(n);
    }
    settle();
}

void ProxySession::abandonRead(Side side) { (side == Side::client ? toUpstream_ : toClient_).commit(0); }

void ProxySession::endOfInput(Side side) {
    direction(side).ended = true;
    if (side == Side::client) {
        if (phase_ == Phase::first && !toUpstream_.empty()) {
            // The first request ended before its head did.
            refuse(400);
        } else {
            dropUnchecked();
        }
        if (upstreamBlocked()) dropHeld();
    } else if (phase_ == Phase::relaying && !answers_.raw()) {
        const AnswerFraming::Event event = answers_.endOfInput();
        if (event == AnswerFraming::Event::broken) {
            answersBroken(toClient_.size());
        } else if (refusal_ != 0) {
            // The answers owed before the refusal end here (one read until the close
            // cannot be followed by anything): the client's connection closes after what
            // it has been given, without an answer out of place.
            answerClient({});
        } else if (event == AnswerFraming::Event::complete) {
            answerEnded();
        }
    }
    if (side == Side::upstream && client_.ended) dropHeld();
    settle();
}

ProxySession::Request ProxySession::takeRequest() { return std::exchange(request_, Request::none); }

void ProxySession::upstreamConnected() { upstream_ = Upstream::connected; }

void ProxySession::sendErrorResponse(int code, std::string_view message) {
    inserts_.clear();
    request_ = Request::none;
    char status[32] = "HTTP/1.1 ";
    char* end = std::to_chars(status + 9, status + sizeof status - 1, code).ptr;
    *end++ = ' ';
    answerClient(std::string_view(status, static_cast<size_t>(end - status)));
    toClient_.append(message);
    toClient_.append("\r\n\r\n");
}

void ProxySession::answerClient(std::string_view answer) {
    // The start of an answer head held back from the client never goes.
    if (phase_ == Phase::relaying && !answers_.raw()) toClient_.truncate(toClient_.size() - answers_.withheld());
    phase_ = Phase::answering;
    // Whatever the client sent after a request that is answered here is ignored.
    consumed_ += toUpstream_.size();
    toUpstream_.clear();
    inserts_.clear();
    toClient_.append(answer);
}

bool ProxySession::upstreamBlocked() const {
    if (refusal_ != 0 || answers_.broken()) return true;
    // A held stream whose answer can no longer come.
    return requests_.stage() == RequestFraming::Stage::held && remote_.ended;
}

void ProxySession::parse() {
    while (parsed_ < queueEnd() && phase_ != Phase::answering && phase_ != Phase::localPac && refusal_ == 0 &&
           !answers_.broken() && !parseStalled()) {
        const uint64_t before = parsed_;
        toUpstream_.visit(static_cast<size_t>(parsed_ - consumed_), static_cast<size_t>(queueEnd() - parsed_),
                          [this](std::span<const std::byte> piece) { return step(piece); });
        if (parsed_ == before) break;
    }
    if (phase_ == Phase::first && requests_.sendableEnd() > 0) {
        // The remote is asked for once there is something to send it: a request refused
        // here never costs it a connection.
        phase_ = Phase::relaying;
        upstream_ = Upstream::requested;
        request_ = Request::connectUpstream;
    }
    if (client_.ended) dropUnchecked();
}

// Takes what the framing takes from piece; false when parsing must stop here.
bool ProxySession::step(std::span<const std::byte> piece) {
    while (!piece.empty()) {
        if (parseStalled()) return false;
        const RequestFraming::Step s = requests_.advance(piece, parsed_);
        parsed_ += s.taken;
        piece = piece.subspan(s.taken);
        switch (s.event) {
        case RequestFraming::Event::none: break;
        case RequestFraming::Event::requestLine: onRequestLine(); break;
        case RequestFraming::Event::head: onHead(); break;
        case RequestFraming::Event::refused: refuse(requests_.refusal()); return false;
        }
        if (phase_ == Phase::localPac) return false;
        if (s.taken == 0 && s.event == RequestFraming::Event::none) return false;
    }
    return true;
}

void ProxySession::onRequestLine() {
    // The PAC paths are answered here, on a connection's first request only.
    switch (requests_.head().pacPath()) {
    case RequestHeadParser::PacPath::local:
    case RequestHeadParser::PacPath::main:
        request_ = Request::serveLocalPac;
        phase_ = Phase::localPac;
        return;
    case RequestHeadParser::PacPath::external:
        request_ = Request::serveExternalPac;
        phase_ = Phase::localPac;
        return;
    case RequestHeadParser::PacPath::none: return;
    }
}

void ProxySession::onHead() {
    const RequestFraming::Head& head = requests_.lastHead();
    // Spliced in when written: the line goes right after the request line's line end.
    if (inserts_.hasLine() && !head.hasProxyAuthorization) inserts_.push(head.requestLineEnd);
    pending_.push(head.kind);
}

void ProxySession::refuse(int code) {
    if (requests_.headWithheld()) {
        // The request whose chunk framing broke never left: its answer is not owed.
        pending_.popBack();
        inserts_.dropFrom(requests_.sendableEnd());
    }
    if (pending_.empty()) {
        sendErrorResponse(code, reasonFor(code));
        return;
    }
    // Answered in order: after every answer owed before it. Nothing of it goes upstream.
    refusal_ = code;
    toUpstream_.truncate(static_cast<size_t>(requests_.sendableEnd() - consumed_));
    parsed_ = requests_.sendableEnd();
}

void ProxySession::frameAnswers(size_t newBytes) {
    if (answers_.raw()) return;
    const size_t start = toClient_.size() - newBytes;
    size_t framed = 0;  // of the new bytes
    toClient_.visit(start, newBytes, [this, &framed](std::span<const std::byte> piece) {
        while (!piece.empty() && !answers_.raw() && phase_ == Phase::relaying && !refusalDue()) {
            if (pending_.empty() && answers_.betweenAnswers()) {
                // An answer no request asked for: what follows cannot be paired.
                answers_.giveUp();
                return false;
            }
            const AnswerFraming::Step s = answers_.consume(piece, pending_.front());
            piece = piece.subspan(s.taken);
            framed += s.taken;
            onAnswerEvent(s.event);
            if (s.taken == 0 && s.event == AnswerFraming::Event::none) return false;
        }
        return !answers_.raw() && phase_ == Phase::relaying && !refusalDue();
    });
    // Bytes after the last answer owed are no answer's.
    if (answers_.broken()) {
        answersBroken(start + framed);
    } else {
        sendDueRefusal(start + framed);
    }
}

void ProxySession::onAnswerEvent(AnswerFraming::Event event) {
    switch (event) {
    case AnswerFraming::Event::none:
    case AnswerFraming::Event::broken: return;  // the framing loop's caller ends the pair
    case AnswerFraming::Event::complete: answerEnded(); return;
    case AnswerFraming::Event::switched:
        pending_.popFront();
        ++answersEnded_;
        requests_.release(true);
        parse();
        return;
    }
}

void ProxySession::answerEnded() {
    const RequestKind kind = pending_.front();
    pending_.popFront();
    ++answersEnded_;
    // With a refusal behind it, the last answer owed is followed by that refusal alone.
    if (refusalDue()) return;
    // A refused tunnel or an upgrade not taken: the held bytes (or those after a body
    // still arriving) are the next request.
    if (kind == RequestKind::connect || kind == RequestKind::upgrade) requests_.release(false);
    parse();
}

void ProxySession::sendDueRefusal(size_t framedEnd) {
    if (!refusalDue() || phase_ != Phase::relaying) return;
    toClient_.truncate(framedEnd);
    const int code = std::exchange(refusal_, 0);
    sendErrorResponse(code, reasonFor(code));
}

void ProxySession::answersBroken(size_t framedEnd) {
    // The answers already paired go whole; nothing the remote sent after them does, and
    // nothing more goes to it. An answer owed and not begun becomes a 502; one the client
    // has begun to get ends where the pair closes.
    toClient_.truncate(framedEnd - answers_.withheld());
    refusal_ = 0;
    if (answers_.brokeBeforeAnswer() && !pending_.empty()) {
        sendErrorResponse(502, "Bad Gateway");
    } else {
        answerClient({});
    }
}

void ProxySession::dropUnchecked() {
    // At the client's end, a head (or chunk framing) that is not complete never leaves;
    // bytes not parsed yet are parsed first. Held bytes wait for their answer.
    if (!client_.ended || phase_ != Phase::relaying || parseStalled()) return;
    if (requests_.stage() != RequestFraming::Stage::head && requests_.stage() != RequestFraming::Stage::chunkedBody) {
        return;
    }
    if (parsed_ < queueEnd()) return;
    const uint64_t end = requests_.sendableEnd();
    toUpstream_.truncate(static_cast<size_t>(end - consumed_));
    // A chunked request's head waiting for its first chunk goes too, with its line.
    if (requests_.headWithheld()) pending_.popBack();
    inserts_.dropFrom(end);
    parsed_ = end;
}

void ProxySession::dropHeld() {
    // Bytes that can never go: the client has ended and nothing will release them.
    if (!client_.ended || !upstreamBlocked()) return;
    const uint64_t end = std::max(consumed_, std::min(requests_.sendableEnd(), queueEnd()));
    toUpstream_.truncate(static_cast<size_t>(end - consumed_));
    inserts_.dropFrom(end);
    parsed_ = end;
}

void ProxySession::settle() {
    // Bytes still being examined are bounded by the head limit; the mark bounds the rest.
    const uint64_t checkedEnd = std::max(consumed_, std::min(requests_.sendableEnd(), queueEnd()));
    updatePause(client_.paused, static_cast<size_t>(checkedEnd - consumed_), limits_);
    updatePause(remote_.paused, toClient_.size(), limits_);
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
        toClient_.gather(0, sendable(Side::client), out);
        return;
    }
    if (phase_ != Phase::relaying || upstream_ != Upstream::connected) return;
    inserts_.gather(toUpstream_, consumed_, sendable(Side::upstream), out);
}

size_t ProxySession::sendable(Side towards) const {
    if (towards == Side::client) {
        // An answer head goes once it is whole and known to pair with its request.
        const bool framing = phase_ == Phase::relaying && !answers_.raw();
        return toClient_.size() - (framing ? answers_.withheld() : 0);
    }
    if (phase_ != Phase::relaying || upstream_ != Upstream::connected) return 0;
    return static_cast<size_t>(std::max(consumed_, std::min(requests_.sendableEnd(), queueEnd())) - consumed_);
}

void ProxySession::commitWrite(Side side, size_t n) {
    if (side == Side::client) {
        toClient_.consume(n);
    } else {
        const bool wasStalled = parseStalled();
        inserts_.commit(toUpstream_, consumed_, n);
        if (wasStalled && !parseStalled()) parse();
    }
    settle();
}

bool ProxySession::wantsRead(Side side) const {
    if (phase_ == Phase::answering || phase_ == Phase::localPac) return false;
    const Side towards = side == Side::client ? Side::upstream : Side::client;
    // Not even one more block fits: only a pair with nothing to send reads (one block).
    if (limits_.budget && limits_.budget->headroom() < BufferPool::blockSize && sendable(towards) > 0) return false;
    if (side == Side::client) {
        // At the head limit with bytes not yet parsed: reading resumes once writes make room.
        const bool atHeadLimit =
            requests_.examining() && queueEnd() - requests_.sendableEnd() >= limits_.maxHeadBytes;
        return !client_.ended && !client_.paused && !atHeadLimit && refusal_ == 0;
    }
    return upstream_ == Upstream::connected && !remote_.ended && !remote_.paused;
}

bool ProxySession::needsShutdown(Side side) const {
    if (upstream_ != Upstream::connected || phase_ != Phase::relaying) return false;
    if (side == Side::upstream) {
        // Held bytes keep the end back until their answer decides.
        return client_.ended && !remote_.shutDown && toUpstream_.empty() && inserts_.empty();
    }
    return remote_.ended && !client_.shutDown && toClient_.empty();
}

void ProxySession::shutdownDone(Side side) { direction(side).shutDown = true; }

bool ProxySession::finished() const {
    if (phase_ == Phase::answering) return toClient_.empty();
    if (upstream_ == Upstream::none) return client_.ended && phase_ != Phase::localPac;
    if (upstream_ != Upstream::connected) return false;
    if (client_.shutDown && remote_.shutDown) return true;
    // Bytes that can never leave keep nothing open once the remote is done.
    return remote_.ended && client_.shutDown && upstreamBlocked();
}

bool ProxySession::awaitingHead() const {
    if (phase_ != Phase::first && phase_ != Phase::relaying) return false;
    if (requests_.stage() != RequestFraming::Stage::head || parseStalled() || refusal_ != 0) return false;
    return requests_.firstRequest() || queueEnd() > requests_.elementStart();
}

bool ProxySession::awaitingBody() const {
    return (phase_ == Phase::first || phase_ == Phase::relaying) && requests_.inBody() && !client_.ended &&
           refusal_ == 0;
}

bool ProxySession::awaitingAnswer() const {
    // A head begun and never finished has reached nobody: it still counts as awaited, so a
    // remote that stops in its middle gets the time-out's answer in its place.
    return upstream_ == Upstream::connected && phase_ == Phase::relaying && !pending_.empty() &&
           answers_.answerUnreleased();
}

bool ProxySession::canAnswerInOrder() const {
    // A request whose body is being read is owed the answer itself.
    const size_t owed = requests_.inBody() ? 1 : 0;
    return answers_.betweenAnswers() && !answers_.raw() && pending_.size() <= owed;
}

size_t ProxySession::pendingBytes(Side towards) const {
    return towards == Side::client ? toClient_.size() : toUpstream_.size();
}

}  // namespace vlx
