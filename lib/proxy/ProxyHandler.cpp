#include "proxy/ProxyHandler.h"

#include <sys/socket.h>

#include "proxy/EventLoop.h"
#include "proxy/SocketCalls.h"
#include "proxy/UpstreamHandler.h"

namespace vlx {

ProxyHandler::ProxyHandler(EventLoop& loop, asio::ip::tcp::socket client)
    : loop_(loop),
      client_(std::move(client)),
      session_(loop.pool(), loop.settings().authorizationLine, {.budget = loop.settings().budget.get()}),
      timeouts_(*this, loop.context(), loop.settings().tuning) {}

ProxyHandler::~ProxyHandler() { close(); }

void ProxyHandler::serve(EventLoop& loop, asio::ip::tcp::socket client) {
    std::make_shared<ProxyHandler>(loop, std::move(client))->start();
}

void ProxyHandler::start() {
    // The connection owns its handler until it closes, whatever waits are pending.
    keepAlive_ = shared_from_this();
    loop_.connections().add(*this);
    const ConnectionRegistry::Turn turn(loop_.connections(), *this);
    wait(Side::client, false);
    timeouts_.update();
}

void ProxyHandler::close() {
    if (closed_) return;
    closed_ = true;
    loop_.connections().remove(*this);
    timeouts_.cancel();
    if (drain_) drain_->cancel();
    // Closing the sockets also ends their hang-up watches.
    std::error_code ignored;
    client_.close(ignored);
    if (upstream_) upstream_->close();
    tunnel_.close();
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
    if (closed_ || drain_) return;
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
    if (!tunnel_.read(side)) readBuffered(side);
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
    if (!tunnel_.empty(other(side))) {
        if (!tunnel_.drain(other(side))) return false;
        if (!tunnel_.empty(other(side))) return true;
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
    if (drain_) return;
    processInitialRequest();
    if (!flush(Side::client) || !flush(Side::upstream)) return;
    for (Side side : {Side::upstream, Side::client}) {
        if (session_.needsShutdown(side)) {
            ::shutdown(descriptor(side), SHUT_WR);
            session_.shutdownDone(side);
        }
    }
    if (session_.finished()) {
        // An answer read until the close would look whole after an orderly end. A client
        // that may still send gets its connection closed only once it has taken its
        // answers: bytes it sends after the close would make the kernel reset it.
        if (session_.answerCut() || !ended(Side::client)) {
            closeClientOnceDrained(session_.answerCut());
            return;
        }
        discardClientInput();
        close();
        return;
    }
    if (session_.wantsRead(Side::client) && tunnel_.empty(Side::client)) wait(Side::client, false);
    if (upstreamUp_ && session_.wantsRead(Side::upstream) && tunnel_.empty(Side::upstream)) wait(Side::upstream, false);
    watchHangups();
    timeouts_.update();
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
    if (drain_) {
        // The close waits only for a client that is still there.
        if (reset) close();
        return;
    }
    if (!reset) {
        // An end of output is read in turn, once reading resumes, and passed on then;
        // meanwhile the pair must not wait forever for a receiver that takes nothing.
        state(side).hungUp = true;
        timeouts_.update();
        return;
    }
    fail(side, SocketCalls::pendingError(descriptor(side)));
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
    if (side == Side::upstream) {
        closeClientOnceDrained(true);
        return;
    }
    abortOnClose(Side::upstream);
    close();
}

void ProxyHandler::abortOnClose(Side side) {
    // The pair failed: the other peer gets a reset, not an orderly end that would wait in
    // the kernel behind bytes it may never take.
    if (side == Side::upstream && !upstreamUp_) return;
    SocketCalls::resetOnClose(descriptor(side));
}

void ProxyHandler::closeClientOnceDrained(bool reset) {
    // A reset throws away what the client's kernel has not delivered yet, whole answers
    // before a cut included: they go first. From here on any close is a reset.
    if (reset) abortOnClose(Side::client);
    if (SocketCalls::unsentInKernel(client_.native_handle()) == 0) {
        discardClientInput();
        close();
        return;
    }
    timeouts_.cancel();
    if (upstream_) upstream_->close();
    // Nothing more is read or written: only the client's reset and the drain end the wait.
    std::error_code ignored;
    client_.cancel(ignored);
    drain_ = std::make_unique<SendQueueDrain>(loop_.context(), client_.native_handle(),
                                              loop_.settings().tuning.drainTimeout);
    awaitClientDrained();
}

void ProxyHandler::awaitClientDrained() {
    if (drain_->over()) {
        discardClientInput();
        close();
        return;
    }
    drain_->wait([self = shared_from_this()] {
        const ConnectionRegistry::Turn turn(self->loop_.connections(), *self);
        if (!self->closed_) self->awaitClientDrained();
    });
}

void ProxyHandler::discardClientInput() {
    // Closing with unread input makes the kernel reset the connection, which can cost the
    // client the end of our answer; what it already sent is read and dropped first.
    SocketCalls::discardInput(client_.native_handle());
}

}  // namespace vlx
