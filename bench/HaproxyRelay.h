#pragma once

#include <string>

#include <sys/types.h>

#include "support/PeerProcess.h"

namespace vlx::bench {

// A real HAProxy on 127.0.0.1 in the local proxy's chaining role: HTTP mode with
// kept-alive client connections, every request (CONNECT included) relayed to the one
// remote proxy, server connections reused across clients, and the Basic
// Proxy-Authorization value set on every request that carries none. A 2xx to CONNECT
// turns the connection into a tunnel. Runs in the foreground (one process, `threads`
// threads) with a config of its own in a temporary folder, at a reserved port; killed
// when the object goes.
class HaproxyRelay {
public:
    struct Options {
        int remotePort = 0;
        std::string authorization;  // the whole Proxy-Authorization value ("Basic ...")
        int threads = 1;
        int maxConnections = 1000;  // client connections at once; each tunnel takes two descriptors
    };

    explicit HaproxyRelay(const Options& options);

    int port() const { return peer_.port(); }
    pid_t pid() const { return peer_.pid(); }

    static constexpr const char* program = "/usr/sbin/haproxy";

private:
    test::PeerProcess peer_;
};

}  // namespace vlx::bench
