#include "proxy/ConnectionAcceptor.h"

#include <cerrno>
#include <cstring>
#include <future>

#include <arpa/inet.h>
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

int acceptOne(int listener, sockaddr_in* peer = nullptr) {
    socklen_t length = sizeof(sockaddr_in);
    return ::accept4(listener, reinterpret_cast<sockaddr*>(peer), peer ? &length : nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
}

}  // namespace

ConnectionAcceptor::ConnectionAcceptor(const std::vector<std::unique_ptr<EventLoop>>& group,
                                       std::shared_ptr<ILogger> logger)
    : group_(group),
      logger_(std::move(logger)),
      socket_(group.front()->context()),
      retry_(group.front()->context()),
      spare_(*group.front()->settings().spare) {}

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
    keepSpare();
    listening_ = true;
    return {};
}

void ConnectionAcceptor::start() {
    asio::post(socket_.get_executor(), [this] {
        if (spare_.held()) {
            acceptNext();
        } else {
            pauseAccepting();
        }
    });
}

std::error_code ConnectionAcceptor::close() {
    std::promise<std::error_code> closed;
    asio::post(socket_.get_executor(), [this, &closed] {
        std::error_code error;
        retry_.cancel();
        // The spare refers to the listening socket: it would keep it listening.
        spare_.close();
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
    keepSpare();
    // Networks that changed since the last batch are known before its first client is judged.
    sources_.refresh();
    for (int i = 0; i < acceptsPerTurn; ++i) {
        sockaddr_in peer{};
        int fd = acceptOne(socket_.native_handle(), &peer);
        if (fd >= 0) {
            // The listener is IPv4 only: every peer is an IPv4 address.
            if (!sources_.admits(peer.sin_addr.s_addr)) {
                refuse(fd, peer.sin_addr.s_addr);
                continue;
            }
            if (!spare_.held() && !keepSpare()) {
                // No other descriptor to be had: this client gets a close, its slot the spare.
                spare_.takeOver(fd, socket_.native_handle());
                continue;
            }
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
    if (!spare_.held()) {
        // Until the spare is back the loops refuse every new descriptor; without a timer it
        // would be tried again only when the next client comes.
        pauseAccepting();
        return;
    }
    acceptNext();
}

void ConnectionAcceptor::refuse(int fd, std::uint32_t address) {
    ::close(fd);
    char text[INET_ADDRSTRLEN] = "?";
    ::inet_ntop(AF_INET, &address, text, sizeof text);
    if (auto line = refused_.admit(std::string("Refused a connection from ") + text +
                                   ": the local proxy serves only this machine and its own network")) {
        logger_->logMessage(*line);
    }
}

bool ConnectionAcceptor::keepSpare() {
    const int error = spare_.ensure(socket_.native_handle());
    if (error == 0) return true;
    // Another thread took the slot; the event loops give any descriptor back while the
    // spare is missing, so it is tried again at each accept and each pause.
    if (auto line = spareFailed_.admit(std::string("Failed to keep a spare descriptor: ") + std::strerror(error))) {
        logger_->logMessage(*line);
    }
    return false;
}

void ConnectionAcceptor::acceptExhausted(int error) {
    if (auto line = acceptFailed_.admit(std::string("Failed to accept a connection: ") + std::strerror(error))) {
        logger_->logMessage(*line);
    }
    // The listening socket stays readable while connections wait, so a plain retry would
    // spin. The spare descriptor is given up to take each waiting connection off the queue
    // and close it, so that its client sees a close instead of hanging; then accepting
    // pauses for a moment.
    for (int i = 0; i < listenBacklog && spare_.held(); ++i) {
        spare_.release();
        const int fd = acceptOne(socket_.native_handle());
        if (fd < 0) break;
        spare_.takeOver(fd, socket_.native_handle());
    }
    // The queue is empty, or another thread's descriptor took the slot meanwhile.
    if (!spare_.held()) keepSpare();
    pauseAccepting();
}

void ConnectionAcceptor::pauseAccepting() {
    retry_.expires_after(pauseWhenExhausted);
    retry_.async_wait([this](const std::error_code& failed) {
        if (failed || !socket_.is_open()) return;
        if (!keepSpare()) {
            pauseAccepting();
            return;
        }
        acceptNext();
    });
}

}  // namespace vlx
