#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/PeerProcess.h"

namespace vlx::test {

// A real squid on 127.0.0.1 at a reserved port. Runs in the foreground with a config, logs
// and cache folder of its own in a temporary folder; killed when the object goes.
class SquidProcess {
public:
    using Credentials = std::vector<std::pair<std::string, std::string>>;  // user, password

    // A remote proxy demanding Basic proxy authorization on every request (its own
    // basic_ncsa_auth helper over a password file made with "openssl passwd -apr1"), going
    // direct to the targets, logging each request. extraRules: configuration lines put
    // before the rule that lets authenticated clients in.
    explicit SquidProcess(const Credentials& users = {{"user", "pass"}}, const std::string& extraRules = {});
    // In the local proxy's role: every request and tunnel goes to the parent proxy at
    // 127.0.0.1:parentPort with Basic credentials; nothing is logged per request.
    struct Chaining {
        int parentPort = 0;
        std::string user;
        std::string password;
        int maxDescriptors = 1024;  // squid's own descriptor limit (two per tunnel)
    };
    explicit SquidProcess(const Chaining& chaining);

    int port() const { return peer_.port(); }
    int pid() const { return peer_.pid(); }
    // squid's access log: one line per request it handled ("<time> ... <status> <bytes>
    // <method> <url> <user> ...").
    std::string accessLog() const;
    // The access log's request lines (connections that sent nothing left out), once it
    // holds at least count of them (or after a time-out).
    std::vector<std::string> waitForAccessLines(size_t count) const;
    // What squid wrote about itself, for failure messages.
    std::string log() const;

    // The settings every squid of ours starts from: listening on 127.0.0.1:port, nothing
    // cached, its own log and core folder in directory, no pinger, a quick shutdown.
    static std::string commonConfig(int port, const std::string& directory, const std::string& hostname);

private:
    // Writes config(port) and starts squid on a reserved port.
    void start(const std::function<std::string(int port)>& config);

    PeerProcess peer_;
};

}  // namespace vlx::test
