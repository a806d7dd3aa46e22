/*
 * Serves each accepted connection as one coroutine. It reads the count line, writes that many
 * bytes in chunks from one shared buffer, then reads until the peer ends.
 */
#include "BulkSource.h"

#include <algorithm>
#include <string>
#include <vector>

namespace vlx::bench {

namespace {
using test::asTuple;
// Read only, so every connection on every thread sends from the same bytes.
const std::vector<char> payload(256 * 1024, 'x');
}  // namespace

BulkSource::BulkSource(int threads) : server_([](asio::ip::tcp::socket s) { return serve(std::move(s)); }, threads) {}

asio::awaitable<void> BulkSource::serve(asio::ip::tcp::socket socket) {
    std::string line;
    auto [ec, n] = co_await asio::async_read_until(socket, asio::dynamic_buffer(line), "\n", asTuple);
    if (ec) co_return;
    // n counts through the line feed, and stoull reads the digits before it.
    unsigned long long remaining = std::stoull(line.substr(0, n));
    while (remaining > 0) {
        // Chunks are at most 256 KiB: 600 KiB goes out as 256, 256 and 88 KiB.
        const size_t take = static_cast<size_t>(std::min<unsigned long long>(remaining, payload.size()));
        auto [wec, w] = co_await asio::async_write(socket, asio::buffer(payload.data(), take), asTuple);
        if (wec) co_return;
        remaining -= take;
    }
    // Received bytes are thrown away, and the socket stays open until the peer closes or fails.
    char sink[512];
    for (;;) {
        auto [rec, r] = co_await socket.async_read_some(asio::buffer(sink), asTuple);
        if (rec) co_return;
    }
}

}  // namespace vlx::bench
