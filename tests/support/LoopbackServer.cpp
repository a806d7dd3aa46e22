#include "support/LoopbackServer.h"

namespace vlx::test {

LoopbackServer::LoopbackServer(Session session) : session_(std::move(session)) {
    asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen(1024);
    port_ = acceptor_.local_endpoint().port();
    asio::co_spawn(context_, acceptLoop(), asio::detached);
    thread_ = std::thread([this] { context_.run(); });
}

LoopbackServer::~LoopbackServer() {
    context_.stop();
    thread_.join();
}

asio::awaitable<void> LoopbackServer::acceptLoop() {
    for (;;) {
        auto [ec, socket] = co_await acceptor_.async_accept(asTuple);
        if (ec == asio::error::operation_aborted) co_return;
        if (ec) continue;
        ++accepted_;
        socket.set_option(asio::ip::tcp::no_delay(true));
        asio::co_spawn(context_, session_(std::move(socket)), asio::detached);
    }
}

} // namespace vlx::test
