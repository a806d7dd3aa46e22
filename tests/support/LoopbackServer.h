#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>

namespace vlx::test {

// Completion token for coroutines that want (error_code, result...) instead of exceptions.
inline constexpr auto asTuple = asio::experimental::as_tuple(asio::use_awaitable);

// A TCP server on 127.0.0.1 at a port the kernel picks, running one coroutine per
// accepted connection on a thread of its own; stopped and joined when the object goes.
class LoopbackServer {
public:
    using Session = std::function<asio::awaitable<void>(asio::ip::tcp::socket)>;

    explicit LoopbackServer(Session session);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return port_; }
    // Connections accepted so far.
    int accepted() const { return accepted_.load(); }
    asio::io_context& context() { return context_; }

private:
    asio::awaitable<void> acceptLoop();

    asio::io_context context_{1};
    asio::ip::tcp::acceptor acceptor_{context_};
    Session session_;
    int port_ = 0;
    std::atomic<int> accepted_{0};
    std::thread thread_;
};

} // namespace vlx::test
