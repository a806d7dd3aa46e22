/*
 * Runs the slow-reader memory test against a fresh local proxy chained to the remote, prints what
 * the readers saw and the proxy's resident memory at idle, at peak and after they left, and turns
 * the growth over idle into two goals.
 */
#include "MemoryRun.h"

#include <cstdio>
#include <optional>

#include "Contenders.h"
#include "SlowReaders.h"

namespace vlx::bench {

std::vector<Goal> measureMemory(const NginxUpstream& remote, const Settings& settings) {
    const auto& load = settings.slowReaders;
    std::printf("\nMemory of the local proxy: %d slow readers (%d bytes/s each) pulling a large body for %.0f s\n",
                load.readers, load.bytesPerSecond, load.holdSeconds);
    std::fprintf(stderr, "  slow readers...\n");
    Chain chain = localVlx(remote.port(), settings);
    const auto stats = measureSlowReaders(chain.port, chain.pid, remote.url(NginxUpstream::largePath), load);
    std::printf("  readers opened %d of %d, answered 200: %d, ended early: %d, received %.0f KiB each\n", stats.opened,
                stats.requested, stats.answered200, stats.endedEarly, stats.receivedPerReader / kib);
    std::printf("  RSS idle %.1f MiB, peak while reading %.1f MiB, %.0f s after they left %.1f MiB\n",
                static_cast<double>(stats.idleRss) / mib, static_cast<double>(stats.peakRss) / mib, load.afterSeconds,
                static_cast<double>(stats.afterRss) / mib);
    const double idle = static_cast<double>(stats.idleRss);
    // The peak limit grows with the reader count: the buffer budget plus one pair allowance per
    // reader, in bytes until divided by mib.
    const double bound = bufferBudget + pairAllowance * load.readers;
    std::optional<double> peakGrowth, afterGrowth;
    // Growth is given only when every reader got a 200 and read to the end; otherwise both goals
    // carry no value.
    if (stats.valid()) {
        // Growth is measured from the idle RSS, e.g. 20 MiB idle and 52 MiB at peak give 32.
        peakGrowth = (static_cast<double>(stats.peakRss) - idle) / mib;
        afterGrowth = (static_cast<double>(stats.afterRss) - idle) / mib;
    } else {
        std::printf("  INVALID: not every reader got a 200 and read to the end\n");
    }
    char peakText[128];
    std::snprintf(peakText, sizeof peakText, "RSS growth (MiB) while reading <= %.0f (budget + %.0f KiB/pair)",
                  bound / mib, pairAllowance / kib);
    char afterText[128];
    std::snprintf(afterText, sizeof afterText, "RSS growth (MiB) %.0f s after they left <= 32", load.afterSeconds);
    return {{peakText, peakGrowth, false, bound / mib, "INVALID", "%.1f"},
            {afterText, afterGrowth, false, 32, "INVALID", "%.1f"}};
}

}  // namespace vlx::bench
