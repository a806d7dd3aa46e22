#pragma once

#include "support/LoopbackServer.h"

namespace vlx::bench {

// The far end of a throughput tunnel: reads a decimal byte count and a line feed, sends
// that many bytes as fast as the connection takes them, then waits for the peer's end.
class BulkSource {
public:
    explicit BulkSource(int threads);

    int port() const { return server_.port(); }

private:
    static asio::awaitable<void> serve(asio::ip::tcp::socket socket);

    test::LoopbackServer server_;
};

}  // namespace vlx::bench
