#include "proxy/ProxyHandler.h"

#include <cerrno>

#include <sys/socket.h>
#include <sys/uio.h>

#include "proxy/EventLoop.h"
#include "proxy/PacFileGenerator.h"
#include "proxy/UpstreamHandler.h"

namespace vlx {

namespace {

// Reads made on one connection per event-loop turn, so that one busy peer cannot starve
// the other connections of its loop.
constexpr int maxReadsPerTurn = 16;

template <class Slices>
int toIovec(const Slices& slices, iovec* iov) {
    int count = 0;
    for (auto s : slices) {
        iov[count].iov_base = const_cast<void*>(static_cast<const void*>(s.data()));
        iov[count].iov_len = s.size();
        ++count;
    }
    return count;
}

std::error_code lastError() { return {errno, std::system_category()}; }

} // namespace

ProxyHandler::ProxyHandler(EventLoop& loop, asio::ip::tcp::socket client)
    : loop_(loop), client_(std::move(client)), session_(loop.pool(), loop.settings().authorizationLine) {}

ProxyHandler::~ProxyHandler() { close(); }

void ProxyHandler::start() {
    // The connection owns its handler until it closes, whatever waits are pending.
    keepAlive_ = shared_from_this();
    loop_.add(*this);
    wait(Side::client, false);
}

void ProxyHandler::close() {
    if (closed_) return;
    closed_ = true;
    loop_.remove(*this);
    std::error_code ignored;
    client_.close(ignored);
    if (upstream_) upstream_->close();
    // May be the last reference: released when this function has finished with *this.
    auto self = std::move(keepAlive_);
}

int ProxyHandler::descriptor(Side side) {
    return side == Side::client ? client_.native_handle() : upstream_->socket().native_handle();
}

void ProxyHandler::wait(Side side, bool forWriting) {
    bool& waiting = waiting_[side == Side::upstream][forWriting];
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
    waiting_[side == Side::upstream][forWriting] = false;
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
    MutableSlices space;
    iovec iov[8];
    const int fd = descriptor(side);
    for (int i = 0; i < maxReadsPerTurn && !closed_; ++i) {
        session_.readSpace(side, space);
        if (space.empty()) return;
        const size_t wanted = space.totalBytes();
        ssize_t n = ::readv(fd, iov, toIovec(space, iov));
        if (n > 0) {
            session_.commitRead(side, static_cast<size_t>(n));
            if (static_cast<size_t>(n) < wanted) return;  // drained for now
            continue;
        }
        const std::error_code error = n == 0 ? std::error_code() : lastError();
        session_.abandonRead(side);
        if (n == 0) {
            session_.endOfInput(side);
            return;
        }
        if (error == std::errc::interrupted) continue;
        if (error != std::errc::operation_would_block && error != std::errc::resource_unavailable_try_again) {
            fail(side, error);
        }
        return;
    }
}

bool ProxyHandler::flush(Side side) {
    if (closed_ || waiting_[side == Side::upstream][true]) return !closed_;
    if (side == Side::upstream && !upstreamUp_) return true;
    ConstSlices out;
    iovec iov[32];
    const int fd = descriptor(side);
    for (;;) {
        session_.output(side, out);
        if (out.empty()) return true;
        msghdr message{};
        message.msg_iov = iov;
        message.msg_iovlen = static_cast<size_t>(toIovec(out, iov));
        // Everything queued for this side leaves in one gathered write.
        ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
        if (n >= 0) {
            session_.commitWrite(side, static_cast<size_t>(n));
            if (static_cast<size_t>(n) < out.totalBytes()) {
                wait(side, true);
                return true;
            }
            continue;
        }
        const std::error_code error = lastError();
        if (error == std::errc::interrupted) continue;
        if (error == std::errc::operation_would_block || error == std::errc::resource_unavailable_try_again) {
            wait(side, true);
            return true;
        }
        fail(side, error);
        return false;
    }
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
    if (session_.wantsRead(Side::client)) wait(Side::client, false);
    if (upstreamUp_ && session_.wantsRead(Side::upstream)) wait(Side::upstream, false);
}

void ProxyHandler::processInitialRequest() {
    switch (session_.takeRequest()) {
    case ProxySession::Request::none:
        return;
    case ProxySession::Request::connectUpstream:
        connectToUpstream();
        return;
    case ProxySession::Request::serveLocalPac:
        servePacFile(true);
        return;
    case ProxySession::Request::serveExternalPac:
        servePacFile(false);
        return;
    }
}

void ProxyHandler::servePacFile(bool isLocal) {
    const auto& settings = loop_.settings();
    std::optional<std::string> content;
    if (!isLocal) {
        content = PacFileGenerator::generateExternalPacContent(settings.localPort);
        if (!content) settings.logger->logMessage("WiFi IP not available, serving local PAC file");
    }
    if (!content) content = PacFileGenerator::generateLocalPacContent(settings.localPort);
    session_.answerClient(PacFileGenerator::generatePacHttpResponse(*content));
}

void ProxyHandler::connectToUpstream() {
    upstream_ = std::make_shared<UpstreamHandler>(loop_, weak_from_this());
    upstream_->connect();
}

void ProxyHandler::onUpstreamConnected() {
    if (closed_) return;
    upstreamUp_ = true;
    session_.upstreamConnected();
    pump();
}

void ProxyHandler::onUpstreamConnectFailed(const std::error_code& error) {
    if (closed_) return;
    loop_.settings().logger->logMessage("Failed to connect to upstream: " + error.message());
    sendErrorResponse(502, "Bad Gateway");
    pump();
}

void ProxyHandler::sendErrorResponse(int code, const char* message) { session_.sendErrorResponse(code, message); }

void ProxyHandler::fail(Side side, const std::error_code& error) {
    // A peer's reset is an ordinary way for a connection to end.
    if (error != std::errc::connection_reset) {
        loop_.settings().logger->logMessage(
            (side == Side::client ? "local server handler error: " : "Upstream handler error: ") + error.message());
    }
    close();
}

void ProxyHandler::discardClientInput() {
    // Closing with unread input makes the kernel reset the connection, which can cost the
    // client the end of our answer; what it already sent is read and dropped first.
    char sink[4096];
    for (int i = 0; i < 16; ++i) {
        if (::recv(client_.native_handle(), sink, sizeof sink, MSG_DONTWAIT) <= 0) break;
    }
}

} // namespace vlx
