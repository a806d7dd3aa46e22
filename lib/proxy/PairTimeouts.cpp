#include "proxy/PairTimeouts.h"

#include "proxy/EventLoop.h"
#include "proxy/ProxyHandler.h"
#include "proxy/SocketCalls.h"

namespace vlx {

PairTimeouts::PairTimeouts(ProxyHandler& handler, asio::io_context& context, const ProxyTuning& tuning)
    : handler_(handler), deadline_(context, tuning) {}

bool PairTimeouts::drainPending() {
    // Only the client's side: a client that stops reading (a paused video) is still there,
    // a remote that takes nothing from a client that has gone will never take it.
    if (!handler_.ended(Side::client) || !handler_.upstreamUp_) return false;
    return handler_.session_.pendingBytes(Side::upstream) > 0 || !handler_.tunnel_.empty(Side::client) ||
           SocketCalls::unsentInKernel(handler_.descriptor(Side::upstream)) > 0;
}

uint64_t PairTimeouts::takenByUpstream() {
    return writtenUpstream_ - SocketCalls::unsentInKernel(handler_.descriptor(Side::upstream));
}

uint64_t PairTimeouts::progress() {
    return (handler_.upstreamUp_ ? takenByUpstream() : 0) + writtenClient_ + handler_.session_.progress();
}

bool PairTimeouts::awaitingAnswerRest() const {
    // A client that takes nothing pauses the remote: that is the client's pace, as long as
    // it stays (a paused video), not a remote that has stopped.
    const ProxySession& session = handler_.session_;
    return handler_.upstreamUp_ && session.answerRestOwed() && session.wantsRead(Side::upstream);
}

void PairTimeouts::update() {
    // An answer once begun is still the remote's answer: the same wait, and the same
    // timer for the requests of a kept-alive connection in turn.
    const ProxySession& session = handler_.session_;
    const Deadline wanted = session.awaitingHead()     ? Deadline::head
                            : session.awaitingBody()   ? Deadline::body
                            : session.awaitingAnswer() ? Deadline::answer
                            : drainPending()           ? Deadline::drain
                            : awaitingAnswerRest()     ? Deadline::answer
                                                       : Deadline::none;
    if (wanted == deadline_.armed() || deadline_.resume(wanted)) return;
    deadline_.arm(
        wanted, wanted == Deadline::head || wanted == Deadline::none ? 0 : progress(),
        [self = handler_.shared_from_this()](PairDeadline::Alarm alarm) { self->timeouts_.onDeadline(alarm); });
}

void PairTimeouts::onDeadline(PairDeadline::Alarm alarm) {
    const ConnectionRegistry::Turn turn(handler_.loop_.connections(), handler_);
    if (handler_.closed_) return;
    switch (deadline_.fired(alarm, alarm.kind == Deadline::head ? 0 : progress())) {
    case PairDeadline::Verdict::stale: return;
    case PairDeadline::Verdict::waiting:
        deadline_.wait(
            [self = handler_.shared_from_this()](PairDeadline::Alarm next) { self->timeouts_.onDeadline(next); });
        return;
    case PairDeadline::Verdict::expired: expire(alarm.kind); return;
    }
}

void PairTimeouts::expire(Deadline which) {
    ProxySession& session = handler_.session_;
    switch (which) {
    case Deadline::head:
    case Deadline::body:
        // An answer already under way cannot be cut by another, nor may a later head that
        // never came whole get one it would take for its own: the pair closes instead,
        // with a reset when the client has begun to get an answer, which must look cut.
        if (session.answerRestOwed()) {
            handler_.closeClientOnceDrained(true);
            return;
        }
        if (!session.canAnswerInOrder() || (which == Deadline::head && !session.firstRequest())) {
            handler_.close();
            return;
        }
        session.sendErrorResponse(408, "Request Timeout");
        break;
    case Deadline::answer:
        if (session.answerRestOwed()) {
            // The remote stopped in the middle of an answer: what came stays with the
            // client, which gets a reset for the rest, as an answer read until the close
            // would otherwise look whole.
            handler_.abortOnClose(Side::upstream);
            handler_.closeClientOnceDrained(true);
            return;
        }
        session.sendErrorResponse(504, "Gateway Timeout");
        handler_.abortOnClose(Side::upstream);
        break;
    case Deadline::drain:
        // A client that has ended its output and a remote that takes nothing more: the
        // pair would outlive both. The remote gets a reset, as its bytes are dropped.
        handler_.abortOnClose(Side::upstream);
        handler_.close();
        return;
    case Deadline::none: return;
    }
    handler_.pump();
}

}  // namespace vlx
