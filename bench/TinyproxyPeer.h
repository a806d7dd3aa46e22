#pragma once

#include <memory>
#include <string>

#include "support/ChildProcess.h"

namespace vlx::bench {

// A real tinyproxy on 127.0.0.1 at a port chosen at run time, configured for speed as its
// operator would be: it logs warnings only (at its default level it writes and fsyncs
// several lines per request, which would make the bench slow it tenfold). Either the remote
// proxy (Basic credentials demanded when user is not empty) or a proxy in the local
// proxy's role (upstream: "http user:pass@127.0.0.1:port"). Killed when the object goes.
class TinyproxyPeer {
public:
    struct Options {
        std::string user;      // empty: no credentials demanded
        std::string password;
        std::string upstream;  // empty: connect to the targets directly
        int maxClients = 1024;
    };

    explicit TinyproxyPeer(const Options& options);
    ~TinyproxyPeer();
    TinyproxyPeer(const TinyproxyPeer&) = delete;
    TinyproxyPeer& operator=(const TinyproxyPeer&) = delete;

    int port() const { return port_; }
    int pid() const { return process_->pid(); }

private:
    std::string directory_;
    int port_ = 0;
    std::unique_ptr<test::ChildProcess> process_;
};

} // namespace vlx::bench
