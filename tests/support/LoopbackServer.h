#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>

namespace vlx::test {

// Completion token for coroutines that want (error_code, result...) instead of exceptions.
inline constexpr auto asTuple = asio::experimental::as_tuple(asio::use_awaitable);

// The next head (through its blank line), taken off the front of buffer; nothing once the
// peer has ended or failed.
inline asio::awaitable<std::optional<std::string>> nextHead(asio::ip::tcp::socket& socket, std::string& buffer) {
    auto [ec, n] = co_await asio::async_read_until(socket, asio::dynamic_buffer(buffer), "\r\n\r\n", asTuple);
    if (ec) co_return std::nullopt;
    std::string head = buffer.substr(0, n);
    buffer.erase(0, n);
    co_return head;
}

// A TCP server on 127.0.0.1 at a port the kernel picks, running one coroutine per
// accepted connection. With several threads each has its own loop and listening socket
// on the same port (SO_REUSEPORT), and the kernel spreads connections over them.
// Stopped and joined when the object goes.
class LoopbackServer {
public:
    using Session = std::function<asio::awaitable<void>(asio::ip::tcp::socket)>;

    explicit LoopbackServer(Session session, int threads = 1);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return port_; }
    // Connections accepted so far.
    int accepted() const { return accepted_.load(); }

private:
    struct Loop {
        asio::io_context context{1};
        asio::ip::tcp::acceptor acceptor{context};
        std::thread thread;
    };
    asio::awaitable<void> acceptLoop(Loop& loop);

    Session session_;
    std::vector<std::unique_ptr<Loop>> loops_;
    int port_ = 0;
    std::atomic<int> accepted_{0};
};

}  // namespace vlx::test
