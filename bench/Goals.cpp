/*
 * Turns a run's Results into the local proxy's goals. Each goal compares a figure of vlx with the
 * direct run or a peer, or, for memory, the KiB per idle tunnel itself. Every goal carries its
 * bound, whether the bound is a floor or a ceiling, and the text shown when the value is missing.
 */
#include "Goals.h"

namespace vlx::bench {

namespace {

// A pointer to member picks tunnel1 or tunnel8. An absent contender gives no value, which leaves
// the goal not measured.
std::optional<double> tunnels(const Figures* f, double Figures::*field) {
    return f ? positive(f->*field) : std::nullopt;
}

// Why the CPU per answer of the named contenders is missing.
std::string whyNoCpu(const Results& r, const std::vector<std::string>& names) {
    // Starts with the load runs that are missing. Then each named contender whose load run is
    // present but has no CPU per answer adds a note, such as "haproxy CPU time not read".
    std::string why = r.whyMissing(names, Run::load);
    for (const auto& name : names) {
        if (!r.whyMissing({name}, Run::load).empty() || r.cpuPerAnswer(name)) continue;
        why += (why.empty() ? "" : "; ") + name + " CPU time not read";
    }
    return why;
}

}  // namespace

std::vector<Goal> throughputGoals(const Results& r) {
    const Figures* vlx = r.find("vlx");
    const Figures* straight = r.find("direct");
    std::optional<double> idleKib;
    // Set only when vlx's idle tunnels were measured: the run counted idle tunnels and vlx had a
    // process.
    if (vlx && vlx->idle) idleKib = vlx->idle->kibPerTunnel;
    // Rates, throughput and tunnels use floors. CPU, latency and memory use ceilings, so a CPU
    // ratio of 1.2 against the bound 1.0 is missed.
    return {
        {"kept-alive request rate >= 0.6 of the remote alone", ratio(r.rate("vlx"), r.rate("direct")), true, 0.6,
         r.whyMissing({"vlx", "direct"}, Run::load)},
        {"kept-alive request rate >= 4x tinyproxy's", ratio(r.rate("vlx"), r.rate("tinyproxy")), true, 4,
         r.whyMissing({"vlx", "tinyproxy"}, Run::load)},
        {"kept-alive request rate >= 1.0x haproxy's", ratio(r.rate("vlx"), r.rate("haproxy")), true, 1.0,
         r.whyMissing({"vlx", "haproxy"}, Run::load)},
        {"CPU per answer <= haproxy's (ratio)", ratio(r.cpuPerAnswer("vlx"), r.cpuPerAnswer("haproxy")), false, 1.0,
         whyNoCpu(r, {"vlx", "haproxy"})},
        {"added p50 latency <= 0.5 of tinyproxy's", ratio(r.addedLatency("vlx"), r.addedLatency("tinyproxy")), false,
         0.5, r.whyMissing({"vlx", "direct", "tinyproxy"}, Run::single)},
        {"8 tunnels >= 0.8 of the remote alone with 8",
         ratio(tunnels(vlx, &Figures::tunnel8), tunnels(straight, &Figures::tunnel8)), true, 0.8, "a tunnel failed"},
        {"1 tunnel >= 0.9 of the remote alone",
         ratio(tunnels(vlx, &Figures::tunnel1), tunnels(straight, &Figures::tunnel1)), true, 0.9, "a tunnel failed"},
        {"RSS per idle tunnel <= 16 KiB", idleKib, false, 16, "too few tunnels held", "%.1f"},
    };
}

}  // namespace vlx::bench
