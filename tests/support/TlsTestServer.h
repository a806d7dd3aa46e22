#pragma once

#include <atomic>
#include <string>

#include <asio/ssl.hpp>

#include "support/LoopbackServer.h"
#include "support/TestCertificateAuthority.h"

namespace vlx::test {

// An HTTPS server on 127.0.0.1 with a certificate from a test CA: every request gets
// "HTTP/1.1 200 OK" with the body "tls:" followed by the request's path.
class TlsTestServer {
public:
    explicit TlsTestServer(const TestCertificateAuthority::Leaf& leaf);

    int port() const { return server_.port(); }
    // Connections whose TLS handshake completed.
    int handshakes() const { return handshakes_.load(); }

private:
    asio::awaitable<void> serve(asio::ip::tcp::socket socket);

    asio::ssl::context tls_{asio::ssl::context::tls_server};
    std::atomic<int> handshakes_{0};
    LoopbackServer server_;  // last: its thread stops before the members above go
};

}  // namespace vlx::test
