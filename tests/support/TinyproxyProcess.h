#pragma once

#include <memory>
#include <string>

#include "support/ChildProcess.h"

namespace vlx::test {

// A real tinyproxy on 127.0.0.1 at a port chosen at run time, demanding Basic proxy
// authorization with the given user and password (none with an empty user). Started in
// the foreground with a config of its own in a temporary folder; killed when the object
// goes.
class TinyproxyProcess {
public:
    struct Options {
        int maxClients = 1024;
        // Another proxy to send everything to, as tinyproxy's Upstream setting says it
        // ("http user:pass@127.0.0.1:8080"); empty: connect to the targets directly.
        std::string upstream;
        // Tests read its log when they fail; a benchmark wants "Warning", since at "Info"
        // tinyproxy writes and fsyncs several lines per request.
        std::string logLevel = "Info";
    };

    TinyproxyProcess(std::string user, std::string password);
    TinyproxyProcess(std::string user, std::string password, Options options);
    ~TinyproxyProcess();
    TinyproxyProcess(const TinyproxyProcess&) = delete;
    TinyproxyProcess& operator=(const TinyproxyProcess&) = delete;

    int port() const { return port_; }
    int pid() const { return process_->pid(); }
    // What tinyproxy wrote about itself (its log), for failure messages.
    std::string log() const;

private:
    std::string directory_;
    int port_ = 0;
    std::unique_ptr<ChildProcess> process_;
};

}  // namespace vlx::test
