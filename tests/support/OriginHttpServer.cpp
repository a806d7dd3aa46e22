#include "support/OriginHttpServer.h"

// GCC 12 with sanitizers inlines asio's coroutine-frame allocation differently and then
// reports its matching operator delete as mismatched.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace vlx::test {

namespace {


// Reads until the peer ends its output or the connection fails; the number of bytes read.
asio::awaitable<size_t> drainToEnd(asio::ip::tcp::socket& socket) {
    char buffer[16384];
    size_t total = 0;
    for (;;) {
        auto [ec, n] = co_await socket.async_read_some(asio::buffer(buffer), asTuple);
        total += n;
        if (ec) co_return total;
    }
}

} // namespace

OriginHttpServer::OriginHttpServer(Mode mode, std::string body)
    : mode_(mode), body_(std::move(body)), server_([this](asio::ip::tcp::socket s) { return serve(std::move(s)); }) {}

std::string OriginHttpServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port()) + path;
}

std::vector<std::string> OriginHttpServer::requestHeads() const {
    std::lock_guard lock(mutex_);
    return heads_;
}

void OriginHttpServer::record(const std::string& head) {
    std::lock_guard lock(mutex_);
    heads_.push_back(head);
}

asio::awaitable<void> OriginHttpServer::serve(asio::ip::tcp::socket socket) {
    co_await converse(socket);
    asio::error_code ignored;
    socket.close(ignored);
    ++ended_;
}

asio::awaitable<void> OriginHttpServer::converse(asio::ip::tcp::socket& socket) {
    if (mode_ == Mode::silent) {
        // Holds the connection in this coroutine until the server goes.
        asio::steady_timer forever(socket.get_executor(), asio::steady_timer::time_point::max());
        co_await forever.async_wait(asTuple);
        co_return;
    }
    if (mode_ == Mode::answerAtEndOfInput) {
        size_t received = co_await drainToEnd(socket);
        std::string answer = "HTTP/1.0 200 OK\r\n\r\nreceived " + std::to_string(received) + " bytes";
        co_await asio::async_write(socket, asio::buffer(answer), asTuple);
        co_return;
    }
    std::string input;
    for (;;) {
        auto [ec, n] = co_await asio::async_read_until(socket, asio::dynamic_buffer(input), "\r\n\r\n",
                                                       asTuple);
        if (ec) co_return;
        record(input.substr(0, n));
        input.erase(0, n);
        if (mode_ == Mode::resetAfterRequest) {
            asio::error_code ignored;
            socket.set_option(asio::socket_base::linger(true, 0), ignored);
            socket.close(ignored);
            co_return;
        }
        if (mode_ == Mode::closeDelimited) {
            std::string answer = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n" + body_;
            auto [wec, w] = co_await asio::async_write(socket, asio::buffer(answer), asTuple);
            if (wec) co_return;
            asio::error_code ignored;
            socket.shutdown(asio::socket_base::shutdown_send, ignored);
            co_await drainToEnd(socket);
            co_return;
        }
        std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                             std::to_string(body_.size()) + "\r\n\r\n" + body_;
        auto [wec, w] = co_await asio::async_write(socket, asio::buffer(answer), asTuple);
        if (wec) co_return;
    }
}

} // namespace vlx::test
