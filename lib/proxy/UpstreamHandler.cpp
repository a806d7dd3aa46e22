#include "proxy/UpstreamHandler.h"

#include <chrono>
#include <iterator>
#include <string>

#include <fcntl.h>

#include "platform/files/FileDescriptor.h"
#include "proxy/EventLoop.h"

namespace vlx {

UpstreamHandler::UpstreamHandler(EventLoop& loop, std::weak_ptr<Listener> proxyHandler)
    : loop_(loop), proxyHandler_(std::move(proxyHandler)), socket_(loop.context()), timer_(loop.context()) {}

void UpstreamHandler::connect() {
    connecting_ = true;
    timer_.expires_after(loop_.settings().tuning.connectTimeout);
    timer_.async_wait([self = shared_from_this()](const std::error_code& error) {
        if (error || !self->connecting_) return;
        self->timedOut_ = true;
        std::error_code ignored;
        self->socket_.close(ignored);
        if (self->resolver_) self->resolver_->cancel();
    });
    const auto& settings = loop_.settings();
    if (settings.upstreamAddress) {
        connectTo(
            asio::ip::tcp::endpoint(*settings.upstreamAddress, static_cast<unsigned short>(settings.upstreamPort)), 0);
        return;
    }
    resolver_.emplace(loop_.context());
    resolver_->async_resolve(
        settings.upstreamHost, std::to_string(settings.upstreamPort),
        [self = shared_from_this()](const std::error_code& error, asio::ip::tcp::resolver::results_type results) {
            if (self->closed_) return;
            if (error || results.empty()) {
                self->fail(self->timedOut_ ? asio::error::timed_out : error ? error : asio::error::host_not_found);
                return;
            }
            self->endpoints_ = std::move(results);
            self->connectTo(self->endpoints_.begin()->endpoint(), 1);
        });
}

void UpstreamHandler::connectTo(const asio::ip::tcp::endpoint& endpoint, size_t next) {
    std::error_code error;
    socket_.close(error);
    protocol_ = endpoint.protocol();
    socket_.open(protocol_, error);
    if (!error && loop_.settings().spare->missing()) {
        // The acceptor wants this slot back for its spare, to close clients at the limit.
        socket_.close(error);
        error = std::make_error_code(std::errc::too_many_files_open);
    }
    if (error) {
        // Reported from the loop, never from inside the ProxyHandler's own call to connect().
        asio::post(socket_.get_executor(), [self = shared_from_this(), error] { self->fail(error); });
        return;
    }
    ::fcntl(socket_.native_handle(), F_SETFD, FD_CLOEXEC);
    socket_.set_option(asio::socket_base::reuse_address(true), error);
    socket_.set_option(asio::socket_base::keep_alive(true), error);
    socket_.set_option(asio::ip::tcp::no_delay(true), error);
    socket_.non_blocking(true, error);
    socket_.async_connect(endpoint, [self = shared_from_this(), next](const std::error_code& result) {
        self->onConnected(result, next);
    });
}

void UpstreamHandler::onConnected(const std::error_code& error, size_t next) {
    if (closed_) return;
    auto handler = proxyHandler_.lock();
    if (!handler || handler->closed()) {
        // The client went while we were connecting: nothing will use this connection.
        close();
        return;
    }
    if (!error) {
        connecting_ = false;
        timer_.cancel();
        if (auto failed = forgetWriteInterest()) {
            fail(failed);
            return;
        }
        handler->onUpstreamConnected();
        return;
    }
    if (!timedOut_ && next < endpoints_.size()) {
        connectTo(std::next(endpoints_.begin(), static_cast<std::ptrdiff_t>(next))->endpoint(), next + 1);
        return;
    }
    fail(timedOut_ ? std::error_code(asio::error::timed_out) : error);
}

std::error_code UpstreamHandler::forgetWriteInterest() {
    // The loop's poller keeps a socket's write interest once any wait asked for it, and
    // re-arms it with every later wait: the connect wait would make each read wait of this
    // kept-alive connection report a writable socket at once, an empty wake-up per request.
    // Registered afresh, the socket asks only for what later waits ask for.
    std::error_code error;
    platform::FileDescriptor fd(socket_.release(error));
    if (error) return error;
    socket_.assign(protocol_, fd.get(), error);
    if (error) return error;
    fd.release();
    socket_.non_blocking(true, error);
    return error;
}

void UpstreamHandler::fail(std::error_code error) {
    auto handler = proxyHandler_.lock();
    close();
    if (handler) handler->onUpstreamConnectFailed(error);
}

void UpstreamHandler::wait(bool forWriting) {
    socket_.async_wait(forWriting ? asio::socket_base::wait_write : asio::socket_base::wait_read,
                       [self = shared_from_this(), forWriting](const std::error_code& error) {
                           auto handler = self->proxyHandler_.lock();
                           if (!handler) {
                               self->close();
                               return;
                           }
                           handler->onUpstreamReady(forWriting, error);
                       });
}

void UpstreamHandler::close() {
    if (closed_) return;
    closed_ = true;
    connecting_ = false;
    timer_.cancel();
    std::error_code ignored;
    socket_.close(ignored);
    if (resolver_) resolver_->cancel();
}

}  // namespace vlx
