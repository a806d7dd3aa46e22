#pragma once

#include <memory>
#include <string>

#include <sys/types.h>

#include "support/ChildProcess.h"

namespace vlx::bench {

// A real HAProxy on 127.0.0.1 in the local proxy's chaining role: HTTP mode with
// kept-alive client connections, every request (CONNECT included) relayed to the one
// remote proxy, server connections reused across clients, and the Basic
// Proxy-Authorization value set on every request that carries none. A 2xx to CONNECT
// turns the connection into a tunnel. Runs in the foreground (one process, `threads`
// threads) with a config of its own in a temporary folder, port chosen at run time;
// killed when the object goes.
class HaproxyRelay {
public:
    struct Options {
        int remotePort = 0;
        std::string authorization;  // the whole Proxy-Authorization value ("Basic ...")
        int threads = 1;
        int maxConnections = 1000;  // client connections at once; each tunnel takes two descriptors
    };

    explicit HaproxyRelay(const Options& options);
    ~HaproxyRelay();
    HaproxyRelay(const HaproxyRelay&) = delete;
    HaproxyRelay& operator=(const HaproxyRelay&) = delete;

    int port() const { return port_; }
    pid_t pid() const { return process_->pid(); }

    static constexpr const char* program = "/usr/sbin/haproxy";

private:
    std::string directory_;
    int port_ = 0;
    std::unique_ptr<test::ChildProcess> process_;
};

}  // namespace vlx::bench
