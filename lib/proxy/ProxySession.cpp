#include "proxy/ProxySession.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace vlx {

namespace {

std::string_view reasonFor(int code) {
    switch (code) {
    case 405: return "Method Not Allowed";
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
      requests_(pool, authorizationLine, limits.maxHeadBytes),
      // A withheld answer head must fit under the mark at which reading the remote resumes.
      answers_(pool, std::min(limits.maxHeadBytes, limits.lowWaterMark)) {}

void ProxySession::readSpace(Side side, MutableSlices& out) {
    out.clear();
    if (!wantsRead(side)) return;
    if (side == Side::client) {
        requests_.readSpace(readAllowance(Side::upstream), out);
    } else {
        answers_.readSpace(readAllowance(Side::client), out);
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
    const size_t spare = towards == Side::upstream ? requests_.spareInTail() : answers_.spareInTail();
    return spare + blocks * BufferPool::blockSize;
}

void ProxySession::commitRead(Side side, size_t n) {
    if (side == Side::client) {
        requests_.commitRead(n);
        parse();
    } else {
        answers_.commitRead(n);
        frameAnswers();
    }
    settle();
}

void ProxySession::abandonRead(Side side) {
    side == Side::client ? requests_.abandonRead() : answers_.abandonRead();
}

void ProxySession::endOfInput(Side side) {
    direction(side).ended = true;
    if (side == Side::client) {
        if (phase_ == Phase::first && !requests_.empty()) {
            // The first request ended before its head did.
            refuse(400);
        } else {
            clientEnded();
        }
        if (upstreamBlocked()) dropHeld();
    } else if (phase_ == Phase::relaying && !answers_.framing().raw()) {
        const AnswerFraming::Event event = answers_.endOfInput();
        if (event == AnswerFraming::Event::broken) {
            answersBroken();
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
    request_ = Request::none;
    answerClient({});
    answers_.appendStatus(code, message);
}

void ProxySession::answerClient(std::string_view answer) {
    // The remote's bytes after the answers paired so far, and the start of an answer head
    // held back from the client, never go.
    if (phase_ == Phase::relaying && !answers_.framing().raw()) {
        answers_.dropUnframed();
        answers_.dropWithheld();
    }
    phase_ = Phase::answering;
    // Whatever the client sent after a request that is answered here is ignored.
    requests_.dropAll();
    answers_.append(answer);
}

bool ProxySession::upstreamBlocked() const {
    if (refusal_ != 0 || answers_.framing().broken()) return true;
    // A held stream whose answer can no longer come.
    return requests_.framing().stage() == RequestFraming::Stage::held && remote_.ended;
}

bool ProxySession::mayParse() const {
    return (phase_ == Phase::first || phase_ == Phase::relaying) && refusal_ == 0 && !answers_.framing().broken();
}

void ProxySession::parse() {
    while (mayParse()) {
        const RequestStream::Event event = requests_.parseNext(pending_.full());
        if (event == RequestStream::Event::none) break;
        switch (event) {
        case RequestFraming::Event::none: break;
        case RequestFraming::Event::requestLine: onRequestLine(); break;
        case RequestFraming::Event::head: onHead(); break;
        case RequestFraming::Event::refused: refuse(requests_.framing().refusal()); break;
        }
    }
    if (phase_ == Phase::first && requests_.framing().sendableEnd() > 0) {
        // The remote is asked for once there is something to send it: a request refused
        // here never costs it a connection.
        phase_ = Phase::relaying;
        upstream_ = Upstream::requested;
        request_ = Request::connectUpstream;
    }
    if (client_.ended) clientEnded();
}

void ProxySession::onRequestLine() {
    // The PAC paths are answered here, on a connection's first request only.
    switch (requests_.framing().head().pacPath()) {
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
    requests_.noteHead();
    pending_.push(requests_.framing().lastHead().kind);
}

void ProxySession::refuse(int code) {
    refusedRequest_ = true;
    const RequestFraming& framing = requests_.framing();
    uint64_t end = framing.sendableEnd();
    bool owed = false;
    if (framing.inBody()) {
        // A body that cannot be framed (or ends short) ends the pair: nothing of it goes on.
        const uint64_t start = framing.lastHead().start;
        if (requests_.consumed() <= start) {
            // Nothing of the request has left: it never will, and its answer is not owed.
            pending_.popBack();
            end = start;
        } else if (pending_.empty()) {
            // Its answer has come whole already: nothing can follow it.
            answerClient({});
            return;
        } else {
            // Nothing more of it goes, not even what is known good.
            owed = true;
            end = requests_.consumed();
        }
    }
    if (pending_.empty()) {
        sendErrorResponse(code, reasonFor(code));
        return;
    }
    // Answered in order: after every answer owed before it. Nothing more goes upstream.
    refusal_ = code;
    refusalOwed_ = owed;
    requests_.dropFrom(end);
    sendDueRefusal();
}

void ProxySession::frameAnswers() {
    while (!answers_.framing().raw() && phase_ == Phase::relaying && !refusalDue()) {
        const AnswerStream::Event event = answers_.frameNext(pending_);
        if (event == AnswerStream::Event::none) break;
        onAnswerEvent(event);
    }
    // Bytes after the last answer owed are no answer's.
    if (answers_.framing().broken()) {
        answersBroken();
    } else {
        sendDueRefusal();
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
        requests_.framing().release(true);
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
    if (kind == RequestKind::connect || kind == RequestKind::upgrade) requests_.framing().release(false);
    parse();
}

void ProxySession::sendDueRefusal() {
    if (!refusalDue() || phase_ != Phase::relaying) return;
    answers_.dropUnframed();
    const int code = std::exchange(refusal_, 0);
    if (std::exchange(refusalOwed_, false) && !answers_.framing().answerUnreleased()) {
        // The refused request's own answer has begun to reach the client: it can only be cut.
        answerCut_ = true;
        answerClient({});
        return;
    }
    sendErrorResponse(code, reasonFor(code));
}

void ProxySession::answersBroken() {
    // The answers already paired go whole; nothing the remote sent after them does, and
    // nothing more goes to it. An answer owed and not begun becomes a 502; one the client
    // has begun to get ends where the pair closes.
    answers_.dropUnframed();
    answers_.dropWithheld();
    refusal_ = 0;
    if (answers_.framing().brokeBeforeAnswer() && !pending_.empty()) {
        sendErrorResponse(502, "Bad Gateway");
    } else {
        answerCut_ = !pending_.empty();
        answerClient({});
    }
}

void ProxySession::clientEnded() {
    // At the client's end, a head that is not complete never leaves, and a body cut short
    // is refused; bytes not parsed yet are parsed first. Held bytes wait for their answer.
    if (!client_.ended || phase_ != Phase::relaying || parseStalled() || !mayParse()) return;
    if (requests_.parsed() < requests_.queueEnd()) return;
    if (requests_.framing().inBody()) {
        refuse(400);
    } else if (requests_.framing().stage() == RequestFraming::Stage::head) {
        requests_.dropFrom(requests_.framing().sendableEnd());
    }
}

void ProxySession::dropHeld() {
    // Bytes that can never go: the client has ended and nothing will release them.
    if (!client_.ended || !upstreamBlocked()) return;
    requests_.dropFrom(requests_.checkedEnd());
}

void ProxySession::settle() {
    // Bytes still being examined are bounded by the head limit; the mark bounds the rest.
    updatePause(client_.paused, requests_.sendable(), limits_);
    updatePause(remote_.paused, answers_.size(), limits_);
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
        answers_.output(sendable(Side::client), out);
        return;
    }
    if (phase_ != Phase::relaying || upstream_ != Upstream::connected) return;
    requests_.output(out);
}

size_t ProxySession::sendable(Side towards) const {
    if (towards == Side::client) {
        // An answer head goes once it is whole and known to pair with its request.
        const bool framing = phase_ == Phase::relaying && !answers_.framing().raw();
        return answers_.size() - (framing ? answers_.framing().withheld() : 0);
    }
    if (phase_ != Phase::relaying || upstream_ != Upstream::connected) return 0;
    return requests_.sendable();
}

void ProxySession::commitWrite(Side side, size_t n) {
    if (side == Side::client) {
        answers_.commitWrite(n);
    } else {
        const bool wasStalled = parseStalled();
        requests_.commitWrite(n);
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
        return !client_.ended && !client_.paused && !requests_.atHeadLimit() && refusal_ == 0;
    }
    return upstream_ == Upstream::connected && !remote_.ended && !remote_.paused;
}

bool ProxySession::needsShutdown(Side side) const {
    if (upstream_ != Upstream::connected || phase_ != Phase::relaying) return false;
    if (side == Side::upstream) {
        // The client's end goes on once every answer it is owed is in (a remote may drop
        // the answers it owes a peer that has ended), and held bytes keep it back until
        // their answer decides. An open tunnel owes none, so its end goes on at once.
        return client_.ended && !remote_.shutDown && requests_.drained() && (pending_.empty() || remote_.ended);
    }
    return remote_.ended && !client_.shutDown && answers_.empty();
}

void ProxySession::shutdownDone(Side side) { direction(side).shutDown = true; }

bool ProxySession::finished() const {
    if (phase_ == Phase::answering) return answers_.empty();
    if (upstream_ == Upstream::none) return client_.ended && phase_ != Phase::localPac;
    if (upstream_ != Upstream::connected) return false;
    if (client_.shutDown && remote_.shutDown) return true;
    // Bytes that can never leave keep nothing open once the remote is done; a client that has
    // ended is owed nothing once its answers are in, though the remote stays open (a tunnel aside).
    return (remote_.ended && client_.shutDown && upstreamBlocked()) ||
           (client_.ended && remote_.shutDown && pending_.empty() && answers_.empty() && !answers_.framing().raw());
}

bool ProxySession::awaitingHead() const {
    if (phase_ != Phase::first && phase_ != Phase::relaying) return false;
    const RequestFraming& framing = requests_.framing();
    if (framing.stage() != RequestFraming::Stage::head || parseStalled() || refusal_ != 0) return false;
    return framing.firstRequest() || requests_.queueEnd() > framing.elementStart();
}

bool ProxySession::awaitingBody() const {
    return (phase_ == Phase::first || phase_ == Phase::relaying) && requests_.framing().inBody() && !client_.ended &&
           refusal_ == 0;
}

bool ProxySession::awaitingAnswer() const {
    // A head begun and never finished has reached nobody: it still counts as awaited, so a
    // remote that stops in its middle gets the time-out's answer in its place.
    return upstream_ == Upstream::connected && phase_ == Phase::relaying && !pending_.empty() &&
           answers_.framing().answerUnreleased();
}

bool ProxySession::canAnswerInOrder() const {
    // A request whose body is being read is owed the answer itself.
    const size_t owed = requests_.framing().inBody() ? 1 : 0;
    const AnswerFraming& framing = answers_.framing();
    return framing.betweenAnswers() && !framing.raw() && pending_.size() <= owed;
}

size_t ProxySession::pendingBytes(Side towards) const {
    return towards == Side::client ? answers_.size() : requests_.size();
}

}  // namespace vlx
