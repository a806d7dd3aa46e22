#include "proxy/ConnectionAcceptor.h"

#include <cerrno>
#include <cstring>
#include <future>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "proxy/EventLoop.h"
#include "proxy/ProxyHandler.h"

namespace vlx {

namespace {

constexpr int listenBacklog = 1024;
constexpr int acceptsPerTurn = 64;
constexpr auto pauseWhenExhausted = std::chrono::milliseconds(100);

void configureAccepted(int fd) {
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

int acceptOne(int listener) { return ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC); }

}  // namespace

ConnectionAcceptor::ConnectionAcceptor(const std::vector<std::unique_ptr<EventLoop>>& group,
                                       std::shared_ptr<ILogger> logger)
    : group_(group), logger_(std::move(logger)), socket_(group.front()->context()), retry_(group.front()->context()) {}

std::error_code ConnectionAcceptor::listen(int port) {
    std::error_code error;
    const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::any(), static_cast<unsigned short>(port));
    socket_.open(endpoint.protocol(), error);
    // Close-on-exec: the listening socket must not live on in a child process.
    if (!error) ::fcntl(socket_.native_handle(), F_SETFD, FD_CLOEXEC);
    if (!error) socket_.set_option(asio::socket_base::reuse_address(true), error);
    if (!error) socket_.set_option(asio::socket_base::keep_alive(true), error);
    if (!error) socket_.non_blocking(true, error);
    if (!error) socket_.bind(endpoint, error);
    if (!error) socket_.listen(listenBacklog, error);
    if (error) {
        std::error_code ignored;
        socket_.close(ignored);
        return error;
    }
    spareDescriptor_.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    listening_ = true;
    return {};
}

void ConnectionAcceptor::start() {
    asio::post(socket_.get_executor(), [this] { acceptNext(); });
}

std::error_code ConnectionAcceptor::close() {
    std::promise<std::error_code> closed;
    asio::post(socket_.get_executor(), [this, &closed] {
        std::error_code error;
        retry_.cancel();
        socket_.close(error);
        listening_ = false;
        closed.set_value(error);
    });
    return closed.get_future().get();
}

void ConnectionAcceptor::acceptNext() {
    if (!socket_.is_open()) return;
    socket_.async_wait(asio::socket_base::wait_read, [this](const std::error_code& error) { acceptReady(error); });
}

void ConnectionAcceptor::acceptReady(const std::error_code& error) {
    if (error || !socket_.is_open()) return;
    for (int i = 0; i < acceptsPerTurn; ++i) {
        int fd = acceptOne(socket_.native_handle());
        if (fd >= 0) {
            configureAccepted(fd);
            group_[nextLoop_]->adopt(platform::FileDescriptor(fd), &ProxyHandler::serve);
            nextLoop_ = (nextLoop_ + 1) % group_.size();
            continue;
        }
        const int err = errno;
        if (err == EAGAIN || err == EWOULDBLOCK) break;
        if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
            acceptExhausted(err);
            return;
        }
        // EINTR, ECONNABORTED and the network errors Linux passes on from accept: that
        // connection is gone, the next one may be fine.
    }
    acceptNext();
}

void ConnectionAcceptor::acceptExhausted(int error) {
    if (auto line = acceptFailed_.admit(std::string("Failed to accept a connection: ") + std::strerror(error))) {
        logger_->logMessage(*line);
    }
    // The listening socket stays readable while connections wait, so a plain retry would
    // spin. The spare descriptor is given up to take the waiting connections off the queue
    // and close them, so that their clients see a close instead of hanging; then accepting
    // pauses for a moment.
    spareDescriptor_.reset();
    for (int i = 0; i < listenBacklog; ++i) {
        int fd = acceptOne(socket_.native_handle());
        if (fd < 0) break;
        ::close(fd);
    }
    spareDescriptor_.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    retry_.expires_after(pauseWhenExhausted);
    retry_.async_wait([this](const std::error_code& failed) {
        if (!failed) acceptNext();
    });
}

}  // namespace vlx
