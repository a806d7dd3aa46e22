#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

#include "BenchSettings.h"

namespace vlx::bench {

// One way for the client to reach the remote proxy.
struct Chain {
    int port = 0;
    pid_t pid = 0;                  // the proxy process in front of the remote; 0 when the client goes straight
    std::string authorization;      // what the client sends itself (straight to the remote only)
    std::shared_ptr<void> process;  // whatever runs the proxy; it stops when the chain goes
};

// A contender: its name in the tables and how it is started in front of a remote proxy.
struct Contender {
    std::string name;
    std::function<Chain(int remotePort, const Settings& settings)> make;
};

// The client going straight to the remote proxy, with credentials of its own.
Chain direct(int remotePort, const Settings& settings);
// The local proxy, in a process of its own.
Chain localVlx(int remotePort, const Settings& settings);
// Peers in the same chaining role.
Chain localTinyproxy(int remotePort, const Settings& settings);
Chain localSquid(int remotePort, const Settings& settings);
Chain localHaproxy(int remotePort, const Settings& settings);

// Every contender of the run: direct and the local proxy always; the local proxy's peers
// in the full run, and HAProxy (quick to start) in the smoke run too.
std::vector<Contender> contendersFor(const Settings& settings);

// Processor cores this process may run on: as many as the local proxy's event loops.
int activeCores();

}  // namespace vlx::bench
