#pragma once

#include <memory>
#include <string>

#include "support/ChildProcess.h"

namespace vlx::bench {

// A real squid on 127.0.0.1 in the local proxy's role: it sends every request and tunnel
// to the parent proxy at 127.0.0.1:parentPort with Basic credentials. Runs in the
// foreground with a config of its own in a temporary folder; killed when the object goes.
class SquidProcess {
public:
    // maxDescriptors: squid's own descriptor limit (two per tunnel).
    SquidProcess(int parentPort, const std::string& user, const std::string& password, int maxDescriptors);
    ~SquidProcess();
    SquidProcess(const SquidProcess&) = delete;
    SquidProcess& operator=(const SquidProcess&) = delete;

    int port() const { return port_; }
    int pid() const { return process_->pid(); }

private:
    std::string directory_;
    int port_ = 0;
    std::unique_ptr<test::ChildProcess> process_;
};

}  // namespace vlx::bench
