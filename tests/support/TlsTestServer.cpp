/*
 * Serves each accepted loopback connection in a coroutine. It does a server-side TLS handshake
 * with the leaf's chain and key. It then loops, answering every request head with a 200 whose body
 * is "tls:" plus the request target. The connection stays open until a handshake, read or write
 * fails.
 */
#include "support/TlsTestServer.h"

namespace vlx::test {

TlsTestServer::TlsTestServer(const TestCertificateAuthority::Leaf& leaf)
    : server_([this](asio::ip::tcp::socket s) { return serve(std::move(s)); }) {
    tls_.use_certificate_chain_file(leaf.certificatePath);
    tls_.use_private_key_file(leaf.keyPath, asio::ssl::context::pem);
}

asio::awaitable<void> TlsTestServer::serve(asio::ip::tcp::socket socket) {
    asio::ssl::stream<asio::ip::tcp::socket> stream(std::move(socket), tls_);
    auto [hec] = co_await stream.async_handshake(asio::ssl::stream_base::server, asTuple);
    if (hec) co_return;
    ++handshakes_;
    std::string input;
    for (;;) {
        auto [ec, n] = co_await asio::async_read_until(stream, asio::dynamic_buffer(input), "\r\n\r\n", asTuple);
        if (ec) co_return;
        std::string line = input.substr(0, input.find("\r\n"));
        // async_read_until may read past the blank line, so erasing only n bytes keeps an already
        // received next request in input.
        input.erase(0, n);
        auto first = line.find(' ');
        auto second = line.find(' ', first + 1);
        std::string body = "tls:" + line.substr(first + 1, second - first - 1);
        std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        auto [wec, w] = co_await asio::async_write(stream, asio::buffer(answer), asTuple);
        if (wec) co_return;
    }
}

}  // namespace vlx::test
