#pragma once

#include <string>
#include <vector>

#include "BenchSettings.h"
#include "Contenders.h"
#include "Results.h"

namespace vlx::bench {

// The remote proxy as the contenders see it: where plain requests go, where tunnels go.
struct Remote {
    int httpPort = 0;
    std::string url;   // a small answer's absolute URI
    std::string body;  // that answer's body
    int tunnelPort = 0;
    int bulkPort = 0;
};

// Runs every contender in turn against remote: kept-alive requests, one connection's
// latency, 1 and 8 tunnels and, with countIdle, idle tunnels. Each contender is started
// afresh for requests and again for tunnels, and stopped before the next one starts.
Results measureAgainst(const Remote& remote, const std::vector<Contender>& contenders, bool countIdle,
                       const Settings& settings, const std::string& workFolder);

}  // namespace vlx::bench
