#include "support/LoopbackServer.h"

namespace vlx::test {

LoopbackServer::LoopbackServer(Session session, int threads) : session_(std::move(session)) {
    for (int i = 0; i < std::max(threads, 1); ++i) {
        auto loop = std::make_unique<Loop>();
        // port_ is still 0 on the first pass, so the kernel picks the port. Later passes bind that
        // same port, which SO_REUSEPORT allows.
        asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port_));
        loop->acceptor.open(endpoint.protocol());
        loop->acceptor.set_option(asio::socket_base::reuse_address(true));
        if (threads > 1) {
            int on = 1;
            ::setsockopt(loop->acceptor.native_handle(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
        }
        loop->acceptor.bind(endpoint);
        loop->acceptor.listen(4096);
        // Read back after bind, so that later passes and port() see the kernel's choice.
        port_ = loop->acceptor.local_endpoint().port();
        loops_.push_back(std::move(loop));
    }
    // Threads start only once every acceptor listens and port_ holds its final value. Each Loop
    // sits behind a unique_ptr, so the context reference a thread keeps stays valid.
    for (auto& loop : loops_) {
        asio::co_spawn(loop->context, acceptLoop(*loop), asio::detached);
        loop->thread = std::thread([&context = loop->context] { context.run(); });
    }
}

LoopbackServer::~LoopbackServer() {
    for (auto& loop : loops_) loop->context.stop();
    for (auto& loop : loops_) loop->thread.join();
}

asio::awaitable<void> LoopbackServer::acceptLoop(Loop& loop) {
    for (;;) {
        auto [ec, socket] = co_await loop.acceptor.async_accept(asTuple);
        // An aborted accept ends the loop. Any other error is retried after the pause below.
        if (ec == asio::error::operation_aborted) co_return;
        if (ec) {
            // Out of descriptors, for example: retrying at once would spin.
            asio::steady_timer pause(loop.context, std::chrono::milliseconds(10));
            co_await pause.async_wait(asTuple);
            continue;
        }
        ++accepted_;
        socket.set_option(asio::ip::tcp::no_delay(true));
        // Detached: the server keeps no handle to the session and does not wait for it.
        asio::co_spawn(loop.context, session_(std::move(socket)), asio::detached);
    }
}

}  // namespace vlx::test
