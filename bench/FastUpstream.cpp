/*
 * Serves each client as one coroutine. It reads request heads separated by blank lines and checks
 * the expected Proxy-Authorization on every one. A proxy-form request gets a fixed two-byte answer
 * and the loop reads the next head, unless the request asks to close. A CONNECT parses its
 * authority, connects to that numeric address and relays both ways with two relay coroutines.
 * Unparsable or unreachable targets get 502.
 */
#include "FastUpstream.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

#include <asio/experimental/awaitable_operators.hpp>

namespace vlx::bench {

namespace {

using test::asTuple;
using namespace asio::experimental::awaitable_operators;

// Content-Length 2 matches the body "ok".
constexpr std::string_view okAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
constexpr std::string_view established = "HTTP/1.1 200 Connection established\r\n\r\n";

// Copies from one socket to the other until the end, then passes the end on.
asio::awaitable<void> relay(asio::ip::tcp::socket& from, asio::ip::tcp::socket& to) {
    std::array<char, 65536> buffer;
    for (;;) {
        // Bytes read together with an error or end are still written before the loop stops.
        auto [rec, n] = co_await from.async_read_some(asio::buffer(buffer), asTuple);
        if (n > 0) {
            auto [wec, w] = co_await asio::async_write(to, asio::buffer(buffer.data(), n), asTuple);
            if (wec) break;
        }
        if (rec) break;
    }
    asio::error_code ignored;
    // Half-closes only the sending side, so the other direction keeps flowing until its own end.
    to.shutdown(asio::socket_base::shutdown_send, ignored);
}

// Reads until the peer ends or fails.
asio::awaitable<void> holdUntilEnd(asio::ip::tcp::socket& socket) {
    char sink[512];
    for (;;) {
        auto [ec, n] = co_await socket.async_read_some(asio::buffer(sink), asTuple);
        if (ec) co_return;
    }
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b,
                              [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

// True when head holds a header line `name: value`. Names are matched in any case, as
// relays may rewrite them (some send every name in lower case); the value exactly.
bool hasHeader(std::string_view head, std::string_view name, std::string_view value) {
    // Starts after the first CRLF, skipping the request line. Each line runs to the next CRLF. The
    // blank line that ends the head is empty and matches nothing.
    for (size_t start = head.find("\r\n"); start != std::string_view::npos;) {
        start += 2;
        const size_t end = head.find("\r\n", start);
        const std::string_view line = head.substr(start, end == std::string_view::npos ? end : end - start);
        const size_t colon = line.find(':');
        if (colon != std::string_view::npos && equalsIgnoringCase(line.substr(0, colon), name)) {
            std::string_view rest = line.substr(colon + 1);
            while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
            while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.remove_suffix(1);
            // Spaces and tabs around the value are removed first: "Connection:  close \r\n"
            // matches the value "close".
            if (rest == value) return true;
        }
        start = end;
    }
    return false;
}

}  // namespace

FastUpstream::FastUpstream(std::string authorization, int threads)
    : authorization_(std::move(authorization)),
      server_([this](asio::ip::tcp::socket s) { return serve(std::move(s)); }, threads) {}

asio::awaitable<void> FastUpstream::serve(asio::ip::tcp::socket client) {
    std::string input;
    for (;;) {
        // n counts through the blank line; input may hold more bytes after it, which are kept for
        // the next head or the tunnel.
        auto [ec, n] = co_await asio::async_read_until(client, asio::dynamic_buffer(input), "\r\n\r\n", asTuple);
        if (ec) co_return;
        const std::string_view head(input.data(), n);
        // Every request is checked, as a real remote proxy does.
        if (!hasHeader(head, "Proxy-Authorization", authorization_)) {
            co_await asio::async_write(
                client, asio::buffer(std::string_view("HTTP/1.1 407 Proxy Authentication Required\r\n\r\n")), asTuple);
            co_return;
        }
        // rfind at position 0 tests whether the head starts with "CONNECT ".
        if (head.rfind("CONNECT ", 0) != 0) {
            // A client that asks for the end of the connection (as tinyproxy does) gets it.
            const bool close =
                hasHeader(head, "Connection", "close") || head.find("HTTP/1.0\r\n") != std::string_view::npos;
            // Only this request's head is removed; pipelined bytes stay for the next pass.
            input.erase(0, n);
            auto [wec, w] = co_await asio::async_write(client, asio::buffer(okAnswer), asTuple);
            if (wec || close) co_return;
            continue;
        }
        const auto authority = head.substr(8, head.find(' ', 8) - 8);
        const auto colon = authority.rfind(':');
        int port = 0;
        std::from_chars(authority.data() + colon + 1, authority.data() + authority.size(), port);
        input.erase(0, n);
        // Port 9 gets the idle tunnel the class describes: no target, held until the client ends.
        if (port == 9) {
            co_await asio::async_write(client, asio::buffer(established), asTuple);
            co_await holdUntilEnd(client);
            co_return;
        }
        asio::error_code parseError;
        // Only a numeric address parses here; a host name sets parseError and ends in 502.
        auto address = asio::ip::make_address(std::string(authority.substr(0, colon)), parseError);
        asio::ip::tcp::socket target(client.get_executor());
        auto [cec] = co_await target.async_connect({address, static_cast<unsigned short>(port)}, asTuple);
        if (parseError || cec) {
            co_await asio::async_write(client, asio::buffer(std::string_view("HTTP/1.1 502 Bad Gateway\r\n\r\n")),
                                       asTuple);
            co_return;
        }
        // no_delay keeps small relayed writes from waiting to be coalesced.
        target.set_option(asio::ip::tcp::no_delay(true));
        co_await asio::async_write(client, asio::buffer(established), asTuple);
        // Client bytes that came after the CONNECT head are sent to the target before relaying
        // starts.
        if (!input.empty()) co_await asio::async_write(target, asio::buffer(input), asTuple);
        // The && operator runs both directions at once and waits for both, so each side's end
        // reaches the other.
        co_await (relay(client, target) && relay(target, client));
        co_return;
    }
}

}  // namespace vlx::bench
