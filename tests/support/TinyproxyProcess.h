#pragma once

#include <string>

#include "support/PeerProcess.h"

namespace vlx::test {

// A real tinyproxy on 127.0.0.1 at a reserved port, demanding Basic proxy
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

    int port() const { return peer_.port(); }
    int pid() const { return peer_.pid(); }
    // What tinyproxy wrote about itself (its log), for failure messages.
    std::string log() const;

private:
    PeerProcess peer_;
};

}  // namespace vlx::test
