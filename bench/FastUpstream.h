#pragma once

#include <string>

#include "support/LoopbackServer.h"

namespace vlx::bench {

// A remote proxy stub that costs as little as possible, so that a local proxy in front of
// it is the bottleneck; the bench uses it for tunnels. Every request must carry the
// expected Proxy-Authorization value (407 and the end otherwise); proxy-form GETs are
// answered here, with keep-alive unless the request asks to close; CONNECT is answered
// with 200 and relayed to its target, except CONNECT to port 9, which is answered and
// then held idle without any target.
class FastUpstream {
public:
    // authorization: the whole expected Proxy-Authorization value ("Basic ...").
    FastUpstream(std::string authorization, int threads);

    int port() const { return server_.port(); }

private:
    asio::awaitable<void> serve(asio::ip::tcp::socket client);

    std::string authorization_;
    test::LoopbackServer server_;  // last: its threads stop before the members above go
};

}  // namespace vlx::bench
