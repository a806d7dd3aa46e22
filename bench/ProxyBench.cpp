// Benchmark of the local proxy against tinyproxy, squid and HAProxy in the same chaining
// role and against the client going straight to the remote proxy. The remote proxy is (b)
// fast, so that the proxy in front of it is the bottleneck: nginx checking
// Proxy-Authorization on every request for plain HTTP, a stub for tunnels; and (a) a real
// tinyproxy with BasicAuth. Request rates of every contender come from one load
// generator, wrk with keep-alive; a run with answers other than 2xx is reported as
// invalid, never as a rate. Everything runs on 127.0.0.1 with ports chosen at run time;
// every measurement is bounded in count and time. It prints figures, ratios and goals met
// or missed, and asserts nothing about them.
//
//   vlx_proxy_bench            the whole run (a few minutes)
//   vlx_proxy_bench --smoke    a tiny run of the local proxy and HAProxy against the fast
//                              remote; fails only when the harness itself is broken
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

#include "BenchSettings.h"
#include "ContenderRuns.h"
#include "Contenders.h"
#include "FarSide.h"
#include "Goals.h"
#include "MemoryRun.h"
#include "NginxUpstream.h"
#include "Report.h"
#include "support/TempEnv.h"
#include "support/TinyproxyProcess.h"

namespace vlx::bench {
namespace {

// Enough descriptors for every proxy to hold the idle tunnels (two each) where the system
// lets us raise the hard limit; the children inherit it. Returns each proxy's limit.
int raiseDescriptorLimit() {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_max < 65536) {
        const rlimit wanted{65536, 65536};
        if (::setrlimit(RLIMIT_NOFILE, &wanted) == 0) limit = wanted;
    }
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    return static_cast<int>(std::min<rlim_t>(limit.rlim_max, 3 * idleTunnelGoal));
}

// The harness itself works: the remote alone answers every request with a 200, tunnels
// carry bytes, and HAProxy (whose configuration is the harness's) answers with 2xx.
bool harnessWorks(const Results& r) {
    const Figures* straight = r.find("direct");
    const Figures* vlx = r.find("vlx");
    const Figures* haproxy = r.find("haproxy");
    return straight && straight->load.valid() && straight->single.valid() && straight->tunnel1 > 0 &&
           straight->tunnel8 > 0 && vlx && vlx->load.ran && vlx->single.ran && haproxy && haproxy->load.valid() &&
           haproxy->single.valid();
}

// The smoke run also shows that the tunnel measurements reach through the local proxy.
bool tunnelsReachThroughVlx(const Results& r) {
    const Figures* vlx = r.find("vlx");
    return vlx->tunnel1 > 0 && vlx->tunnel8 > 0 && vlx->idle && vlx->idle->held > 0;
}

void printHeading(const Settings& settings) {
    std::printf("Local proxy benchmark on 127.0.0.1, %ld cores, load average %s", ::sysconf(_SC_NPROCESSORS_ONLN),
                test::readFile("/proc/loadavg").c_str());
    std::printf(
        "Figures from one run; ratios against the remote proxy alone (direct) and against peers in the\n"
        "same chaining role. Request rates: wrk with keep-alive; INVALID = an answer that is not a 2xx\n"
        "with the expected body, or a connection refused or timed out.\n"
        "haproxy runs %d threads (nbthread), as many as the local proxy's event loops (one per core it\n"
        "may use), with http-keep-alive and http-reuse always.\n",
        settings.proxyThreads);
}

int run(Settings settings) {
    settings.descriptorLimit = raiseDescriptorLimit();
    settings.proxyThreads = activeCores();
    test::TempEnv env;
    FarSide farSide(env.root());
    // Large enough that no slow reader reaches its end; sparse, so it costs no disk.
    NginxUpstream nginx(basicValue, settings.nginxWorkers, 1ULL << 34);
    const auto contenders = contendersFor(settings);
    printHeading(settings);

    std::fprintf(stderr, "(b) fast remote: nginx (%d workers) for requests, a stub for tunnels\n",
                 settings.nginxWorkers);
    const Remote fastRemote{nginx.port(), nginx.url(NginxUpstream::smallPath), NginxUpstream::smallBody,
                            farSide.stubPort(), farSide.bulkPort()};
    const Results fast = measureAgainst(fastRemote, contenders, true, settings, env.root());
    printTable("(b) fast remote proxy, nginx with " + std::to_string(settings.nginxWorkers) +
                   " workers checking Proxy-Authorization on every request (the local proxy is the bottleneck)",
               fast, settings);
    auto goals = throughputGoals(fast);
    const auto memory = measureMemory(nginx, settings);
    goals.insert(goals.end(), memory.begin(), memory.end());
    printGoals("goals against the fast remote (vlx)", goals);
    std::printf("    (descriptor limit of each proxy: %d; every tunnel takes two)\n", settings.descriptorLimit);
    std::fflush(stdout);

    if (!settings.smoke) {
        std::fprintf(stderr, "(a) tinyproxy with BasicAuth\n");
        test::TinyproxyProcess remote(user, password, {1024, "", "Warning"});
        const Remote realRemote{remote.port(), "http://127.0.0.1:" + std::to_string(farSide.originPort()) + "/",
                                originBody, remote.port(), farSide.bulkPort()};
        const Results real = measureAgainst(realRemote, contenders, false, settings, env.root());
        printTable("(a) tinyproxy with BasicAuth as the remote proxy", real, settings);
    }
    std::printf("\nload average at the end: %s", test::readFile("/proc/loadavg").c_str());
    std::fflush(stdout);
    if (!harnessWorks(fast)) {
        std::printf(
            "\nthe harness is broken: the remote alone or haproxy did not answer every request with a 200, "
            "or a tunnel through the remote alone carried nothing\n");
        return 1;
    }
    if (settings.smoke && !tunnelsReachThroughVlx(fast)) return 1;
    return 0;
}

}  // namespace
}  // namespace vlx::bench

int main(int argc, char** argv) {
    using namespace vlx::bench;
    if (argc == 3 && std::strcmp(argv[1], "--upstreams") == 0) return FarSide::serve(argv[2]);
    Settings settings = Settings::full();
    if (argc == 2 && std::strcmp(argv[1], "--smoke") == 0) {
        settings = Settings::smokeRun();
    } else if (argc != 1) {
        std::fprintf(stderr, "usage: %s [--smoke]\n", argv[0]);
        return 2;
    }
    try {
        return run(settings);
    } catch (const std::exception& e) {
        std::printf("the harness is broken: %s\n", e.what());
        return 1;
    }
}
