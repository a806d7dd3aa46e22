/*
 * Each accepted connection runs serve, which hands it to converse and then closes the socket and
 * counts it as ended. converse branches on the mode. In the request-reading modes it reads heads
 * into a buffer that keeps whatever followed the head, so readBody and the next head start from
 * those bytes. readBody frames the body by chunked encoding or Content-Length, topping up the
 * buffer through fill. Heads and bodies are appended under mutex_, since the loop thread writes
 * them while the test thread reads copies.
 */
#include "support/OriginHttpServer.h"

#include <algorithm>
#include <cctype>
#include <optional>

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
        // A read that ends at end of input or fails still returns the bytes counted so far.
        auto [ec, n] = co_await socket.async_read_some(asio::buffer(buffer), asTuple);
        total += n;
        if (ec) co_return total;
    }
}

// The value of the first header field called name (lower case), or "".
std::string fieldValue(const std::string& head, const std::string& name) {
    // The whole head is lowered, so the returned value is lower case too: "Chunked" comes back as
    // "chunked".
    std::string lower(head.size(), '\0');
    std::transform(head.begin(), head.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    // The leading newline skips the request line and matches only at the start of a field, with
    // the colon right after the name.
    size_t at = lower.find("\n" + name + ":");
    if (at == std::string::npos) return {};
    // Skips the newline and the colon. For "\r\ncontent-length: 12\r\n", value becomes " 12" and
    // is trimmed to "12".
    at += name.size() + 2;
    size_t end = lower.find_first_of("\r\n", at);
    std::string value = lower.substr(at, end - at);
    // A value of blanks alone is erased whole here, and the next line then erases nothing.
    value.erase(0, value.find_first_not_of(" \t"));
    value.erase(value.find_last_not_of(" \t") + 1);
    return value;
}

// Makes input hold at least n bytes; false when the connection ends first.
asio::awaitable<bool> fill(asio::ip::tcp::socket& socket, std::string& input, size_t n) {
    // Enough is already buffered, so no read is made.
    if (input.size() >= n) co_return true;
    // transfer_at_least may read past n. The surplus stays in input for the next request.
    auto [ec, read] = co_await asio::async_read(socket, asio::dynamic_buffer(input),
                                                asio::transfer_at_least(n - input.size()), asTuple);
    co_return !ec;
}

// Takes the body that the head announces off the front of input; nullopt when the
// connection ends first.
asio::awaitable<std::optional<std::string>> readBody(asio::ip::tcp::socket& socket, std::string& input,
                                                     const std::string& head) {
    if (fieldValue(head, "transfer-encoding").ends_with("chunked")) {
        // at is an offset into input. Nothing is removed until the whole body, with its framing,
        // has been walked.
        size_t at = 0;
        for (;;) {
            size_t lineEnd = input.find("\r\n", at);
            // Reads at least one more byte until the size line's CRLF has arrived.
            while (lineEnd == std::string::npos) {
                if (!co_await fill(socket, input, input.size() + 1)) co_return std::nullopt;
                lineEnd = input.find("\r\n", at);
            }
            // Base 16, stopping at the first non-hex character, so "1a;x" gives 26.
            const size_t size = std::stoul(input.substr(at, lineEnd - at), nullptr, 16);
            at = lineEnd + 2;
            if (size == 0) {
                // Trailers up to an empty line.
                for (;;) {
                    size_t end = input.find("\r\n", at);
                    while (end == std::string::npos) {
                        if (!co_await fill(socket, input, input.size() + 1)) co_return std::nullopt;
                        end = input.find("\r\n", at);
                    }
                    // A CRLF right at at is the empty line that ends the trailers.
                    const bool empty = end == at;
                    at = end + 2;
                    if (empty) break;
                }
                break;
            }
            // The chunk's data plus its CRLF. With size 5 and at 10, input must hold 17 bytes.
            if (!co_await fill(socket, input, at + size + 2)) co_return std::nullopt;
            at += size + 2;
        }
        // The body keeps its chunk framing.
        std::string body = input.substr(0, at);
        input.erase(0, at);
        co_return body;
    }
    const std::string length = fieldValue(head, "content-length");
    // With no Content-Length the body is taken as empty.
    const size_t size = length.empty() ? 0 : std::stoul(length);
    if (!co_await fill(socket, input, size)) co_return std::nullopt;
    std::string body = input.substr(0, size);
    input.erase(0, size);
    co_return body;
}

}  // namespace

// server_ is declared last, so the callback's this points at fully built members.
OriginHttpServer::OriginHttpServer(Mode mode, std::string body)
    : mode_(mode), body_(std::move(body)), server_([this](asio::ip::tcp::socket s) { return serve(std::move(s)); }) {}

std::string OriginHttpServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port()) + path;
}

std::vector<std::string> OriginHttpServer::requestHeads() const {
    std::lock_guard lock(mutex_);
    return heads_;
}

std::vector<std::string> OriginHttpServer::requestBodies() const {
    std::lock_guard lock(mutex_);
    return bodies_;
}

void OriginHttpServer::recordBody(const std::string& body) {
    std::lock_guard lock(mutex_);
    bodies_.push_back(body);
}

void OriginHttpServer::record(const std::string& head) {
    std::lock_guard lock(mutex_);
    heads_.push_back(head);
}

asio::awaitable<void> OriginHttpServer::serve(asio::ip::tcp::socket socket) {
    // Whatever way converse ends, the socket is closed and counted here. A silent connection never
    // reaches this point while the server runs.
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
        // No length is given: the HTTP/1.0 answer ends when serve closes the connection.
        std::string answer = "HTTP/1.0 200 OK\r\n\r\nreceived " + std::to_string(received) + " bytes";
        co_await asio::async_write(socket, asio::buffer(answer), asTuple);
        co_return;
    }
    std::string input;
    for (;;) {
        // Bytes left from the previous request are searched first, so pipelined requests are
        // handled in order.
        auto [ec, n] = co_await asio::async_read_until(socket, asio::dynamic_buffer(input), "\r\n\r\n", asTuple);
        if (ec) co_return;
        const std::string head = input.substr(0, n);
        record(head);
        input.erase(0, n);
        if (mode_ == Mode::resetAfterRequest) {
            asio::error_code ignored;
            // Linger on with a zero timeout makes close reset the connection instead of ending it
            // normally.
            socket.set_option(asio::socket_base::linger(true, 0), ignored);
            socket.close(ignored);
            co_return;
        }
        auto body = co_await readBody(socket, input, head);
        // The connection ended before the body was complete, so nothing is recorded.
        if (!body) co_return;
        recordBody(*body);
        if (mode_ == Mode::answerAtEndOfBody) {
            const std::string answer =
                "HTTP/1.0 200 OK\r\n\r\nreceived " + std::to_string(head.size() + body->size()) + " bytes";
            co_await asio::async_write(socket, asio::buffer(answer), asTuple);
            co_return;
        }
        if (mode_ == Mode::closeDelimited) {
            std::string answer = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n" + body_;
            auto [wec, w] = co_await asio::async_write(socket, asio::buffer(answer), asTuple);
            if (wec) co_return;
            asio::error_code ignored;
            // Half-closes: the client sees end of output, while reading continues until the client
            // ends its own.
            socket.shutdown(asio::socket_base::shutdown_send, ignored);
            co_await drainToEnd(socket);
            co_return;
        }
        // Only keepAlive and rawAnswer reach this point. Both loop back for the next request on
        // the same connection.
        std::string answer =
            mode_ == Mode::rawAnswer ? body_
                                     : "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                                           std::to_string(body_.size()) + "\r\n\r\n" + body_;
        auto [wec, w] = co_await asio::async_write(socket, asio::buffer(answer), asTuple);
        if (wec) co_return;
    }
}

}  // namespace vlx::test
