#include "proxy/ProxyHandler.h"

#include <cerrno>

#include <sys/socket.h>

#include "proxy/EventLoop.h"
#include "proxy/PipeRelay.h"
#include "proxy/SocketCalls.h"
#include "proxy/UpstreamHandler.h"

namespace vlx {

namespace {

// Reads made on one connection per event-loop turn, so that one busy peer cannot starve
// the other connections of its loop.
constexpr int maxReadsPerTurn = 16;

ProxySession::Side other(ProxySession::Side side) {
    return side == ProxySession::Side::client ? ProxySession::Side::upstream : ProxySession::Side::client;
}

}  // namespace

ProxyHandler::ProxyHandler(EventLoop& loop, asio::ip::tcp::socket client)
    : loop_(loop),
      client_(std::move(client)),
      session_(loop.pool(), loop.settings().authorizationLine, {.budget = loop.settings().budget.get()}),
      deadline_(loop.context(), loop.settings().tuning) {}

ProxyHandler::~ProxyHandler() { close(); }

ProxyHandler::SideState::SideState(ProxyHandler& handler, Side side) : hangupSlot(handler, side) {}

ProxyHandler::SideState::~SideState() = default;

void ProxyHandler::serve(EventLoop& loop, asio::ip::tcp::socket client) {
    std::make_shared<ProxyHandler>(loop, std::move(client))->start();
}

void ProxyHandler::start() {
    // The connection owns its handler until it closes, whatever waits are pending.
    keepAlive_ = shared_from_this();
    loop_.connections().add(*this);
    const ConnectionRegistry::Turn turn(loop_.connections(), *this);
    wait(Side::client, false);
    updateDeadline();
}

void ProxyHandler::close() {
    if (closed_) return;
    closed_ = true;
    loop_.connections().remove(*this);
    deadline_.cancel();
    // Closing the sockets also ends their hang-up watches.
    std::error_code ignored;
    client_.close(ignored);
    if (upstream_) upstream_->close();
    for (SideState& side : sides_) side.pipe.reset();
    // The pair's buffers go back when the handler goes, after this call.
    asio::post(loop_.context(), [&loop = loop_] { loop.buffersReleased(); });
    // May be the last reference: released when this function has finished with *this.
    auto self = std::move(keepAlive_);
}

int ProxyHandler::descriptor(Side side) {
    return side == Side::client ? client_.native_handle() : upstream_->socket().native_handle();
}

void ProxyHandler::wait(Side side, bool forWriting) {
    bool& waiting = state(side).waiting[forWriting];
    if (closed_ || waiting) return;
    waiting = true;
    if (side == Side::upstream) {
        upstream_->wait(forWriting);
        return;
    }
    client_.async_wait(forWriting ? asio::socket_base::wait_write : asio::socket_base::wait_read,
                       [self = shared_from_this(), forWriting](const std::error_code& error) {
                           self->onReady(Side::client, forWriting, error);
                       });
}

void ProxyHandler::onReady(Side side, bool forWriting, const std::error_code& error) {
    const ConnectionRegistry::Turn turn(loop_.connections(), *this);
    state(side).waiting[forWriting] = false;
    if (closed_) return;
    if (error) {
        if (error != asio::error::operation_aborted) fail(side, error);
        return;
    }
    if (forWriting) {
        if (!flush(side)) return;
    } else {
        readFrom(side);
    }
    if (!closed_) pump();
}

void ProxyHandler::readFrom(Side side) {
    SideState& from = state(side);
    // Bytes still in the pipe go first; this side is read again once they are out.
    if (from.pipe && from.pipe->buffered() > 0) return;
    if (!from.noPipe && session_.relaysRaw() && session_.pendingBytes(other(side)) == 0 &&
        !session_.inputEnded(side)) {
        const SpareDescriptor& spare = *loop_.settings().spare;
        if (!from.pipe && !spare.missing()) from.pipe = PipeRelay::open(loop_.settings().pipeDescriptorCeiling, spare);
        if (from.pipe) {
            relayThroughPipe(side);
            return;
        }
        // Past the descriptor ceiling this direction keeps the buffered path for good; while
        // the spare is missing, only until it is back.
        if (!spare.missing()) from.noPipe = true;
    }
    readBuffered(side);
}

void ProxyHandler::relayThroughPipe(Side side) {
    SideState& from = state(side);
    PipeRelay& pipe = *from.pipe;
    const int fd = descriptor(side);
    for (int i = 0; i < maxReadsPerTurn && !closed_; ++i) {
        const ssize_t n = pipe.fill(fd);
        const int error = n < 0 ? errno : 0;
        if (n == 0) from.pipeEnded = true;
        if (error == EINTR) continue;
        if (error == EINVAL || error == ENOSYS || error == ENOMEM || error == EOPNOTSUPP) {
            // splice cannot serve here: the buffered path takes over.
            from.noPipe = true;
        } else if (n < 0 && error != EAGAIN && error != EWOULDBLOCK) {
            fail(side, {error, std::system_category()});
            return;
        }
        if (!drainPipe(side)) return;
        if (n <= 0 || pipe.buffered() > 0) return;
    }
}

bool ProxyHandler::drainPipe(Side from) {
    SideState& source = state(from);
    const Side to = other(from);
    PipeRelay& pipe = *source.pipe;
    while (pipe.buffered() > 0) {
        if (state(to).waiting[true]) return true;
        const ssize_t n = pipe.drain(descriptor(to));
        if (n > 0) {
            wrote(to, static_cast<size_t>(n));
            continue;
        }
        const std::error_code error = n == 0 ? std::make_error_code(std::errc::broken_pipe) : SocketCalls::lastError();
        if (error == std::errc::interrupted) continue;
        return waitOrFail(to, error);
    }
    if (source.pipeEnded) {
        // The end of input comes after the last byte, as on the buffered path.
        source.pipeEnded = false;
        source.noPipe = true;
        session_.endOfInput(from);
    }
    return true;
}

bool ProxyHandler::pipeEmpty(Side side) const {
    const auto& pipe = state(side).pipe;
    return !pipe || pipe->buffered() == 0;
}

void ProxyHandler::readBuffered(Side side) {
    MutableSlices space;
    const int fd = descriptor(side);
    for (int i = 0; i < maxReadsPerTurn && !closed_; ++i) {
        session_.readSpace(side, space);
        if (space.empty()) return;
        const size_t wanted = space.totalBytes();
        ssize_t n = SocketCalls::readInto(fd, space);
        if (n > 0) {
            session_.commitRead(side, static_cast<size_t>(n));
            if (static_cast<size_t>(n) < wanted) return;  // drained for now
            continue;
        }
        const std::error_code error = n == 0 ? std::error_code() : SocketCalls::lastError();
        session_.abandonRead(side);
        if (n == 0) {
            session_.endOfInput(side);
            return;
        }
        if (error == std::errc::interrupted) continue;
        if (!SocketCalls::wouldBlock(error)) fail(side, error);
        return;
    }
}

bool ProxyHandler::flush(Side side) {
    if (closed_ || state(side).waiting[true]) return !closed_;
    if (side == Side::upstream && !upstreamUp_) return true;
    if (!pipeEmpty(other(side))) {
        if (!drainPipe(other(side))) return false;
        if (!pipeEmpty(other(side))) return true;
    }
    ConstSlices out;
    const int fd = descriptor(side);
    for (;;) {
        session_.output(side, out);
        if (out.empty()) return true;
        // Everything queued for this side leaves in one gathered write.
        ssize_t n = SocketCalls::sendGathered(fd, out);
        if (n > 0) wrote(side, static_cast<size_t>(n));
        if (n >= 0) {
            session_.commitWrite(side, static_cast<size_t>(n));
            if (static_cast<size_t>(n) < out.totalBytes()) {
                wait(side, true);
                return true;
            }
            continue;
        }
        const std::error_code error = SocketCalls::lastError();
        if (error == std::errc::interrupted) continue;
        return waitOrFail(side, error);
    }
}

bool ProxyHandler::waitOrFail(Side side, const std::error_code& error) {
    if (SocketCalls::wouldBlock(error)) {
        wait(side, true);
        return true;
    }
    fail(side, error);
    return false;
}

void ProxyHandler::pump() {
    processInitialRequest();
    if (!flush(Side::client) || !flush(Side::upstream)) return;
    for (Side side : {Side::upstream, Side::client}) {
        if (session_.needsShutdown(side)) {
            ::shutdown(descriptor(side), SHUT_WR);
            session_.shutdownDone(side);
        }
    }
    if (session_.finished()) {
        discardClientInput();
        close();
        return;
    }
    if (session_.wantsRead(Side::client) && pipeEmpty(Side::client)) wait(Side::client, false);
    if (upstreamUp_ && session_.wantsRead(Side::upstream) && pipeEmpty(Side::upstream)) wait(Side::upstream, false);
    watchHangups();
    updateDeadline();
}

void ProxyHandler::watchHangups() {
    // A side that is not being read (paused, or its bytes held) would not notice its
    // peer's reset or end; the pair could outlive it.
    for (Side side : {Side::client, Side::upstream}) {
        SideState& s = state(side);
        if (s.watched || s.waiting[false] || session_.inputEnded(side)) continue;
        if (side == Side::upstream && !upstreamUp_) continue;
        // Watched once per side: the watch stays until it fires or the socket closes.
        s.watched = true;
        loop_.hangups().watch(descriptor(side), s.hangupSlot);
    }
}

void ProxyHandler::onHangup(Side side, bool reset) {
    const ConnectionRegistry::Turn turn(loop_.connections(), *this);
    if (closed_) return;
    if (!reset) {
        // An end of output is read in turn, once reading resumes, and passed on then;
        // meanwhile the pair must not wait forever for a receiver that takes nothing.
        state(side).hungUp = true;
        updateDeadline();
        return;
    }
    fail(side, SocketCalls::pendingError(descriptor(side)));
}

void ProxyHandler::wrote(Side side, size_t n) {
    if (side == Side::upstream) {
        writtenUpstream_ += n;
    } else {
        writtenClient_ += n;
    }
}

bool ProxyHandler::drainPending() {
    // Only the client's side: a client that stops reading (a paused video) is still there,
    // a remote that takes nothing from a client that has gone will never take it.
    if (!ended(Side::client) || !upstreamUp_) return false;
    return session_.pendingBytes(Side::upstream) > 0 || !pipeEmpty(Side::client) ||
           SocketCalls::unsentInKernel(descriptor(Side::upstream)) > 0;
}

uint64_t ProxyHandler::takenByUpstream() {
    return writtenUpstream_ - SocketCalls::unsentInKernel(descriptor(Side::upstream));
}

uint64_t ProxyHandler::progress() {
    return (upstreamUp_ ? takenByUpstream() : 0) + writtenClient_ + session_.progress();
}

bool ProxyHandler::awaitingAnswerRest() const {
    // A client that takes nothing pauses the remote: that is the client's pace, as long as
    // it stays (a paused video), not a remote that has stopped.
    return upstreamUp_ && session_.answerRestOwed() && session_.wantsRead(Side::upstream);
}

void ProxyHandler::updateDeadline() {
    // An answer once begun is still the remote's answer: the same wait, and the same
    // timer for the requests of a kept-alive connection in turn.
    const Deadline wanted = session_.awaitingHead()     ? Deadline::head
                            : session_.awaitingBody()   ? Deadline::body
                            : session_.awaitingAnswer() ? Deadline::answer
                            : drainPending()            ? Deadline::drain
                            : awaitingAnswerRest()      ? Deadline::answer
                                                        : Deadline::none;
    if (wanted == deadline_.armed() || deadline_.resume(wanted)) return;
    deadline_.arm(wanted, wanted == Deadline::head || wanted == Deadline::none ? 0 : progress(),
                  [self = shared_from_this()](PairDeadline::Alarm alarm) { self->onDeadline(alarm); });
}

void ProxyHandler::onDeadline(PairDeadline::Alarm alarm) {
    const ConnectionRegistry::Turn turn(loop_.connections(), *this);
    if (closed_) return;
    switch (deadline_.fired(alarm, alarm.kind == Deadline::head ? 0 : progress())) {
    case PairDeadline::Verdict::stale: return;
    case PairDeadline::Verdict::waiting:
        deadline_.wait([self = shared_from_this()](PairDeadline::Alarm next) { self->onDeadline(next); });
        return;
    case PairDeadline::Verdict::expired: expire(alarm.kind); return;
    }
}

void ProxyHandler::expire(Deadline which) {
    switch (which) {
    case Deadline::head:
    case Deadline::body:
        // An answer already under way cannot be cut by another, nor may a later head that
        // never came whole get one it would take for its own: the pair closes instead.
        if (!session_.canAnswerInOrder() || (which == Deadline::head && !session_.firstRequest())) {
            close();
            return;
        }
        session_.sendErrorResponse(408, "Request Timeout");
        break;
    case Deadline::answer:
        if (session_.answerRestOwed()) {
            // The remote stopped in the middle of an answer: what came stays with the
            // client, which gets a reset for the rest, as an answer read until the close
            // would otherwise look whole.
            abortOnClose(Side::upstream);
            abortOnClose(Side::client);
            close();
            return;
        }
        session_.sendErrorResponse(504, "Gateway Timeout");
        abortOnClose(Side::upstream);
        break;
    case Deadline::drain:
        // A client that has ended its output and a remote that takes nothing more: the
        // pair would outlive both. The remote gets a reset, as its bytes are dropped.
        abortOnClose(Side::upstream);
        close();
        return;
    case Deadline::none: return;
    }
    pump();
}

void ProxyHandler::logFloodable(LogRateLimiter& limiter, const std::string& message) {
    if (auto line = limiter.admit(message)) loop_.settings().logger->logMessage(*line);
}

void ProxyHandler::processInitialRequest() {
    switch (session_.takeRequest()) {
    case ProxySession::Request::none: return;
    case ProxySession::Request::connectUpstream: connectToUpstream(); return;
    case ProxySession::Request::serveLocalPac: session_.answerClient(*loop_.settings().pac->answer(false)); return;
    case ProxySession::Request::serveExternalPac: session_.answerClient(*loop_.settings().pac->answer(true)); return;
    }
}

void ProxyHandler::connectToUpstream() {
    upstream_ = std::make_shared<UpstreamHandler>(loop_, weak_from_this());
    upstream_->connect();
}

void ProxyHandler::onUpstreamConnected() {
    const ConnectionRegistry::Turn turn(loop_.connections(), *this);
    if (closed_) return;
    upstreamUp_ = true;
    session_.upstreamConnected();
    pump();
}

void ProxyHandler::onUpstreamConnectFailed(const std::error_code& error) {
    const ConnectionRegistry::Turn turn(loop_.connections(), *this);
    if (closed_) return;
    logFloodable(loop_.settings().floodable->connectFailed, "Failed to connect to upstream: " + error.message());
    session_.sendErrorResponse(502, "Bad Gateway");
    pump();
}

void ProxyHandler::fail(Side side, const std::error_code& error) {
    // A peer's reset is an ordinary way for a connection to end.
    if (error != std::errc::connection_reset) {
        auto& lines = *loop_.settings().floodable;
        if (side == Side::client) {
            logFloodable(lines.clientError, "local server handler error: " + error.message());
        } else {
            logFloodable(lines.upstreamError, "Upstream handler error: " + error.message());
        }
    }
    abortOnClose(side == Side::client ? Side::upstream : Side::client);
    close();
}

void ProxyHandler::abortOnClose(Side side) {
    // The pair failed: the other peer gets a reset, not an orderly end that would wait in
    // the kernel behind bytes it may never take.
    if (side == Side::upstream && !upstreamUp_) return;
    SocketCalls::resetOnClose(descriptor(side));
}

void ProxyHandler::discardClientInput() {
    // Closing with unread input makes the kernel reset the connection, which can cost the
    // client the end of our answer; what it already sent is read and dropped first.
    SocketCalls::discardInput(client_.native_handle());
}

}  // namespace vlx
