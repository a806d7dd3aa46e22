/*
 * For each contender, fills one Figures and adds it to the results. It starts one chain toward the
 * remote's HTTP port for loaded and single-connection requests. It then starts a second chain
 * toward the tunnel port for 1 and 8 tunnels and, optionally, idle tunnels. A progress line goes
 * to stderr after each contender's throughput runs.
 */
#include "ContenderRuns.h"

#include <cstdio>

#include "Measurements.h"

namespace vlx::bench {

Results measureAgainst(const Remote& remote, const std::vector<Contender>& contenders, bool countIdle,
                       const Settings& settings, const std::string& workFolder) {
    Results results;
    for (const auto& contender : contenders) {
        Figures f;
        f.name = contender.name;
        std::fprintf(stderr, "  %s...\n", f.name.c_str());
        {
            Chain chain = contender.make(remote.httpPort, settings);
            f.load = measureRequests({chain.port, remote.url, chain.authorization, remote.body, settings.loadThreads,
                                      settings.loadConnections, settings.requestSeconds},
                                     chain.pid, workFolder);
            // One thread and one connection, so each answer's latency has no other requests queued
            // beside it.
            f.single = measureRequests(
                {chain.port, remote.url, chain.authorization, remote.body, 1, 1, settings.latencySeconds}, chain.pid,
                workFolder);
        }
        Chain chain = contender.make(remote.tunnelPort, settings);
        // Only a chain that carries its own authorization (direct) sends the header line in
        // tunnels; the local proxies add it themselves.
        const std::string line = chain.authorization.empty() ? "" : authorizationLine;
        f.tunnel1 = measureTunnels(chain.port, line, remote.bulkPort, 1, settings.tunnelSeconds);
        f.tunnel8 = measureTunnels(chain.port, line, remote.bulkPort, 8, settings.tunnelSeconds);
        std::fprintf(stderr, "    %.0f requests/s (%s), p50 %.0f us at 1 connection, tunnels %.0f / %.0f MB/s\n",
                     f.load.perSecond, f.load.valid() ? "valid" : f.load.invalidReason().c_str(), f.single.p50Micros,
                     f.tunnel1 / 1e6, f.tunnel8 / 1e6);
        // Idle tunnels are counted only where a local proxy process exists; direct has pid 0.
        if (countIdle && chain.pid != 0) {
            f.idle = measureIdleTunnels(chain.port, chain.pid, settings.idleTunnels, settings.idleSeconds);
        }
        results.add(std::move(f));
    }
    return results;
}

}  // namespace vlx::bench
