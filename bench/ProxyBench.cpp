// Benchmark of the local proxy against tinyproxy and squid in the same chaining role and
// against the client going straight to the remote proxy. The remote proxy is (b) fast, so
// that the proxy in front of it is the bottleneck: nginx checking Proxy-Authorization on
// every request for plain HTTP, a stub for tunnels; and (a) a real tinyproxy with
// BasicAuth. Request rates of every contender come from one load generator, wrk with
// keep-alive; a run with answers other than 2xx is reported as invalid, never as a rate.
// Everything runs on 127.0.0.1 with ports chosen at run time; every measurement is
// bounded in count and time. It prints figures, ratios and goals met or missed, and
// asserts nothing about them.
//
//   vlx_proxy_bench            the whole run (a few minutes)
//   vlx_proxy_bench --smoke    a tiny run of the local proxy alone against the fast remote;
//                              fails only when the harness itself is broken
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "BulkSource.h"
#include "FastUpstream.h"
#include "Measurements.h"
#include "NginxUpstream.h"
#include "SlowReaders.h"
#include "support/ChildProcess.h"
#include "support/OriginHttpServer.h"
#include "support/SquidProcess.h"
#include "support/TcpPorts.h"
#include "support/TempEnv.h"
#include "support/TinyproxyProcess.h"

namespace vlx::bench {
namespace {

constexpr const char* user = "user";
constexpr const char* password = "pass";
constexpr const char* basicValue = "Basic dXNlcjpwYXNz";  // user:pass
const std::string authorizationLine = std::string("Proxy-Authorization: ") + basicValue + "\r\n";
constexpr int idleTunnelGoal = 10000;
constexpr const char* originBody = "ok";
// Logging per request would slow tinyproxy tenfold, which no operator runs it with.
constexpr const char* quietTinyproxy = "Warning";
// Each proxy's descriptor limit: two per tunnel, raised in run() where the system allows.
int descriptorLimit = 20000;
constexpr double kib = 1024, mib = 1024 * 1024;
// The local proxy's process-wide budget for buffered bytes, and what each connection
// pair may cost besides (the idle-tunnel goal).
constexpr double bufferBudget = 64 * mib;
constexpr double pairAllowance = 16 * kib;

struct Settings {
    bool smoke = false;
    int loadThreads = 4;
    int loadConnections = 64;
    int requestSeconds = 4;
    int latencySeconds = 2;
    double tunnelSeconds = 3;
    int idleTunnels = idleTunnelGoal;
    double idleSeconds = 60;
    int nginxWorkers = 4;
    SlowReaderLoad slowReaders;
};

// The far side: the tunnel stub, the bulk source and an origin, in a process of their own
// so that their descriptors and threads do not mix with the client's.
int runUpstreams(const std::string& portsFile) {
    // Goes with the bench even when the bench is killed before its destructors run.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() == 1) return 1;
    FastUpstream stub(authorizationLine, 4);
    BulkSource bulk(2);
    test::OriginHttpServer origin(test::OriginHttpServer::Mode::keepAlive, originBody);
    test::writeFile(portsFile + ".tmp", std::to_string(stub.port()) + " " + std::to_string(bulk.port()) + " " +
                                            std::to_string(origin.port()) + "\n");
    std::rename((portsFile + ".tmp").c_str(), portsFile.c_str());
    for (;;) ::pause();
}

// One way for the client to reach the remote proxy.
struct Chain {
    int port = 0;
    pid_t pid = 0;              // the proxy process in front of the remote; 0 when the client goes straight
    std::string authorization;  // what the client sends itself (straight to the remote only)
    std::unique_ptr<test::ChildProcess> vlx;
    std::unique_ptr<test::TinyproxyProcess> tinyproxy;
    std::unique_ptr<test::SquidProcess> squid;
};

Chain direct(int remotePort) { return Chain{remotePort, 0, basicValue, {}, {}, {}}; }

Chain localVlx(int remotePort) {
    Chain chain{test::freeTcpPort(), 0, "", {}, {}, {}};
    chain.vlx = std::make_unique<test::ChildProcess>(
        VLX_PROXY_HOST, std::vector<std::string>{std::to_string(chain.port), std::to_string(remotePort), user, password,
                                                 std::to_string(descriptorLimit)});
    if (!test::waitUntilAccepting(chain.port, std::chrono::seconds(10))) throw std::runtime_error("vlx did not start");
    chain.pid = chain.vlx->pid();
    return chain;
}

Chain localTinyproxy(int remotePort) {
    Chain chain{0, 0, "", {}, {}, {}};
    test::TinyproxyProcess::Options options;
    options.maxClients = idleTunnelGoal + 100;
    options.upstream = std::string("http ") + user + ":" + password + "@127.0.0.1:" + std::to_string(remotePort);
    options.logLevel = quietTinyproxy;
    chain.tinyproxy = std::make_unique<test::TinyproxyProcess>("", "", options);
    chain.port = chain.tinyproxy->port();
    chain.pid = chain.tinyproxy->pid();
    return chain;
}

Chain localSquid(int remotePort) {
    Chain chain{0, 0, "", {}, {}, {}};
    chain.squid =
        std::make_unique<test::SquidProcess>(test::SquidProcess::Chaining{remotePort, user, password, descriptorLimit});
    chain.port = chain.squid->port();
    chain.pid = chain.squid->pid();
    return chain;
}

struct Contender {
    std::string name;
    std::function<Chain(int remotePort)> make;
};

// The remote proxy as the contenders see it: where plain requests go, where tunnels go.
struct Remote {
    int httpPort = 0;
    std::string url;   // a small answer's absolute URI
    std::string body;  // that answer's body
    int tunnelPort = 0;
    int bulkPort = 0;
};

struct Figures {
    std::string name;
    RequestStats load;    // many kept-alive connections
    RequestStats single;  // one connection: the latency a hop adds
    double tunnel1 = 0, tunnel8 = 0;
    std::optional<IdleStats> idle;
};

struct Results {
    std::vector<Figures> contenders;
    const Figures* find(const std::string& name) const {
        for (const auto& f : contenders) {
            if (f.name == name) return &f;
        }
        return nullptr;
    }
};

Results measureAgainst(const Remote& remote, const std::vector<Contender>& contenders, bool countIdle,
                       const Settings& settings, const std::string& work) {
    Results results;
    for (const auto& contender : contenders) {
        Figures f;
        f.name = contender.name;
        std::fprintf(stderr, "  %s...\n", f.name.c_str());
        {
            Chain chain = contender.make(remote.httpPort);
            f.load = measureRequests({chain.port, remote.url, chain.authorization, remote.body, settings.loadThreads,
                                      settings.loadConnections, settings.requestSeconds},
                                     chain.pid, work);
            f.single = measureRequests(
                {chain.port, remote.url, chain.authorization, remote.body, 1, 1, settings.latencySeconds}, chain.pid,
                work);
        }
        Chain chain = contender.make(remote.tunnelPort);
        const std::string line = chain.authorization.empty() ? "" : authorizationLine;
        f.tunnel1 = measureTunnels(chain.port, line, remote.bulkPort, 1, settings.tunnelSeconds);
        f.tunnel8 = measureTunnels(chain.port, line, remote.bulkPort, 8, settings.tunnelSeconds);
        std::fprintf(stderr, "    %.0f requests/s (%s), p50 %.0f us at 1 connection, tunnels %.0f / %.0f MB/s\n",
                     f.load.perSecond, f.load.valid() ? "valid" : f.load.invalidReason().c_str(), f.single.p50Micros,
                     f.tunnel1 / 1e6, f.tunnel8 / 1e6);
        if (countIdle && chain.pid != 0) {
            f.idle = measureIdleTunnels(chain.port, chain.pid, settings.idleTunnels, settings.idleSeconds);
        }
        results.contenders.push_back(std::move(f));
    }
    return results;
}

std::string cell(std::optional<double> value, const char* format = "%.2f") {
    if (!value) return "-";
    char text[64];
    std::snprintf(text, sizeof text, format, *value);
    return text;
}

std::optional<double> ratio(std::optional<double> a, std::optional<double> b) {
    if (!a || !b || *b == 0) return std::nullopt;
    return *a / *b;
}

// A rate only where the run was valid.
std::optional<double> rate(const Figures* f) {
    if (!f || !f->load.valid()) return std::nullopt;
    return f->load.perSecond;
}

// The p50 at one connection minus the remote's own, only where both runs were valid.
std::optional<double> addedLatency(const Results& r, const Figures* f) {
    const Figures* straight = r.find("direct");
    if (!f || !straight || f == straight || !f->single.valid() || !straight->single.valid()) return std::nullopt;
    return f->single.p50Micros - straight->single.p50Micros;
}

std::optional<double> positive(double value) {
    if (value <= 0) return std::nullopt;
    return value;
}

void printRow(const Results& r, const char* label, const std::function<std::string(const Figures&)>& text) {
    std::printf("  %-46s", label);
    for (const auto& f : r.contenders) std::printf("%13s", text(f).c_str());
    std::printf("\n");
}

void printTable(const std::string& title, const Results& r, const Settings& settings) {
    std::printf("\n%s\n  %-46s", title.c_str(), "");
    for (const auto& f : r.contenders) std::printf("%13s", f.name.c_str());
    std::printf("\n");
    const Figures* straight = r.find("direct");
    auto requests = [](const RequestStats& s) {
        return s.valid() ? cell(s.perSecond, "%.0f") : std::string(s.ran ? "INVALID" : "NOT RUN");
    };
    const std::string loadLabel = "requests/s, wrk -t" + std::to_string(settings.loadThreads) + " -c" +
                                  std::to_string(settings.loadConnections) + " keep-alive";
    printRow(r, loadLabel.c_str(), [&](const Figures& f) { return requests(f.load); });
    printRow(r, "  answers counted", [](const Figures& f) { return cell(f.load.requests, "%.0f"); });
    printRow(r, "  non-2xx answers", [](const Figures& f) { return cell(f.load.non2xx, "%.0f"); });
    printRow(r, "  2xx answers with another body", [](const Figures& f) { return cell(f.load.wrongBody, "%.0f"); });
    printRow(r, "  socket errors connect/read/write/timeout", [](const Figures& f) {
        return std::to_string(f.load.connectErrors) + "/" + std::to_string(f.load.readErrors) + "/" +
               std::to_string(f.load.writeErrors) + "/" + std::to_string(f.load.timeouts);
    });
    printRow(r, "  x direct", [&](const Figures& f) { return cell(ratio(rate(&f), rate(straight))); });
    printRow(r, "  p50 latency (us)",
             [](const Figures& f) { return f.load.valid() ? cell(f.load.p50Micros, "%.0f") : "-"; });
    printRow(r, "  p99 latency (us)",
             [](const Figures& f) { return f.load.valid() ? cell(f.load.p99Micros, "%.0f") : "-"; });
    printRow(r, "  proxy CPU per answer (us)", [](const Figures& f) {
        return f.load.valid() ? cell(positive(f.load.proxyCpuMicrosPerRequest), "%.1f") : "-";
    });
    printRow(r, "p50 latency at 1 connection (us), wrk -t1 -c1", [&](const Figures& f) {
        return f.single.valid() ? cell(f.single.p50Micros, "%.0f") : requests(f.single);
    });
    printRow(r, "  added p50 (us, minus direct's)",
             [&](const Figures& f) { return cell(addedLatency(r, &f), "%.0f"); });
    printRow(r, "1 tunnel (MB/s)", [](const Figures& f) { return cell(f.tunnel1 / 1e6, "%.0f"); });
    printRow(r, "  x direct", [&](const Figures& f) {
        return cell(ratio(positive(f.tunnel1), straight ? positive(straight->tunnel1) : std::nullopt));
    });
    printRow(r, "8 tunnels (MB/s)", [](const Figures& f) { return cell(f.tunnel8 / 1e6, "%.0f"); });
    printRow(r, "  x direct with 8", [&](const Figures& f) {
        return cell(ratio(positive(f.tunnel8), straight ? positive(straight->tunnel8) : std::nullopt));
    });
    printRow(r, "RSS per idle tunnel (KiB)",
             [](const Figures& f) { return f.idle ? cell(f.idle->kibPerTunnel, "%.1f") : std::string("-"); });
    const std::string heldLabel = "idle tunnels held (of " + std::to_string(settings.idleTunnels) + ")";
    printRow(r, heldLabel.c_str(),
             [](const Figures& f) { return f.idle ? std::to_string(f.idle->held) : std::string("-"); });
    std::printf(
        "  (read errors: a connection closed after an answer, as tinyproxy does after each one; the\n"
        "  request wrk had sent on it is lost and not counted)\n");
    for (const auto& f : r.contenders) {
        for (const auto* run : {&f.load, &f.single}) {
            if (!run->valid()) {
                std::printf("  INVALID: %s, %s: %s\n", f.name.c_str(),
                            run == &f.load ? "many connections" : "1 connection", run->invalidReason().c_str());
            }
        }
    }
}

struct Goal {
    std::string text;
    std::optional<double> value;
    bool atLeast;
    double bound;
    std::string unmeasured;  // why there is no value
    const char* format = "%.2f";
};

void printGoals(const std::string& title, const std::vector<Goal>& goals) {
    std::printf("\n  %s:\n", title.c_str());
    for (const auto& g : goals) {
        const std::string verdict = !g.value ? "not measured (" + g.unmeasured + ")"
                                    : (g.atLeast ? *g.value >= g.bound : *g.value <= g.bound) ? "met"
                                                                                              : "missed";
        std::printf("    %-52s %10s  %s\n", g.text.c_str(), cell(g.value, g.format).c_str(), verdict.c_str());
    }
}

std::string whyNoRate(const Results& r, const std::vector<std::string>& names) {
    std::string why;
    for (const auto& name : names) {
        const Figures* f = r.find(name);
        if (!f)
            why += (why.empty() ? "" : "; ") + name + " not run";
        else if (!f->load.valid())
            why += (why.empty() ? "" : "; ") + name + " INVALID";
    }
    return why;
}

std::string whyNoLatency(const Results& r, const std::vector<std::string>& names) {
    std::string why;
    for (const auto& name : names) {
        const Figures* f = r.find(name);
        if (!f)
            why += (why.empty() ? "" : "; ") + name + " not run";
        else if (!f->single.valid())
            why += (why.empty() ? "" : "; ") + name + " INVALID";
    }
    return why;
}

std::vector<Goal> throughputGoals(const Results& r) {
    const Figures* vlx = r.find("vlx");
    const Figures* straight = r.find("direct");
    const Figures* tinyproxy = r.find("tinyproxy");
    auto tunnels = [](const Figures* f, double Figures::*field) -> std::optional<double> {
        return f ? positive(f->*field) : std::nullopt;
    };
    std::optional<double> idleKib;
    if (vlx && vlx->idle) idleKib = vlx->idle->kibPerTunnel;
    return {
        {"kept-alive request rate >= 0.6 of the remote alone", ratio(rate(vlx), rate(straight)), true, 0.6,
         whyNoRate(r, {"vlx", "direct"})},
        {"kept-alive request rate >= 4x tinyproxy's", ratio(rate(vlx), rate(tinyproxy)), true, 4,
         whyNoRate(r, {"vlx", "tinyproxy"})},
        {"added p50 latency <= 0.5 of tinyproxy's", ratio(addedLatency(r, vlx), addedLatency(r, tinyproxy)), false, 0.5,
         whyNoLatency(r, {"vlx", "direct", "tinyproxy"})},
        {"8 tunnels >= 0.8 of the remote alone with 8",
         ratio(tunnels(vlx, &Figures::tunnel8), tunnels(straight, &Figures::tunnel8)), true, 0.8, "a tunnel failed"},
        {"1 tunnel >= 0.9 of the remote alone",
         ratio(tunnels(vlx, &Figures::tunnel1), tunnels(straight, &Figures::tunnel1)), true, 0.9, "a tunnel failed"},
        {"RSS per idle tunnel <= 16 KiB", idleKib, false, 16, "too few tunnels held", "%.1f"},
    };
}

// A fresh local proxy in front of the fast remote, pulled from by slow readers.
std::vector<Goal> measureMemory(const NginxUpstream& remote, const Settings& settings) {
    const auto& load = settings.slowReaders;
    std::printf("\nMemory of the local proxy: %d slow readers (%d bytes/s each) pulling a large body for %.0f s\n",
                load.readers, load.bytesPerSecond, load.holdSeconds);
    std::fprintf(stderr, "  slow readers...\n");
    Chain chain = localVlx(remote.port());
    const auto stats = measureSlowReaders(chain.port, chain.pid, remote.url(NginxUpstream::largePath), load);
    std::printf("  readers opened %d of %d, answered 200: %d, ended early: %d, received %.0f KiB each\n", stats.opened,
                stats.requested, stats.answered200, stats.endedEarly, stats.receivedPerReader / kib);
    std::printf("  RSS idle %.1f MiB, peak while reading %.1f MiB, %.0f s after they left %.1f MiB\n",
                static_cast<double>(stats.idleRss) / mib, static_cast<double>(stats.peakRss) / mib, load.afterSeconds,
                static_cast<double>(stats.afterRss) / mib);
    const double idle = static_cast<double>(stats.idleRss);
    const double bound = bufferBudget + pairAllowance * load.readers;
    std::optional<double> peakGrowth, afterGrowth;
    if (stats.valid()) {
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

// The harness itself works: the remote alone answers every request with a 200, and
// tunnels carry bytes.
bool harnessWorks(const Results& r) {
    const Figures* straight = r.find("direct");
    const Figures* vlx = r.find("vlx");
    return straight && straight->load.valid() && straight->single.valid() && straight->tunnel1 > 0 &&
           straight->tunnel8 > 0 && vlx && vlx->load.ran && vlx->single.ran;
}

int run(const Settings& settings) {
    // Enough descriptors for every proxy to hold the idle tunnels (two each) where the
    // system lets us raise the hard limit; the children inherit it.
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_max < 65536) {
        const rlimit wanted{65536, 65536};
        if (::setrlimit(RLIMIT_NOFILE, &wanted) == 0) limit = wanted;
    }
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    descriptorLimit = static_cast<int>(std::min<rlim_t>(limit.rlim_max, 3 * idleTunnelGoal));
    test::TempEnv env;

    // The far side in its own process.
    char self[4096] = {};
    if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return 1;
    const std::string portsFile = env.path("ports");
    test::ChildProcess upstreams(self, {"--upstreams", portsFile});
    int stubPort = 0, bulkPort = 0, originPort = 0;
    for (int i = 0; i < 200 && !stubPort; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::sscanf(test::readFile(portsFile).c_str(), "%d %d %d", &stubPort, &bulkPort, &originPort);
    }
    if (!stubPort) return 1;
    // Large enough that no slow reader reaches its end; sparse, so it costs no disk.
    NginxUpstream nginx(basicValue, settings.nginxWorkers, 1ULL << 34);

    std::vector<Contender> contenders = {{"direct", direct}, {"vlx", localVlx}};
    if (!settings.smoke) {
        contenders.push_back({"tinyproxy", localTinyproxy});
        contenders.push_back({"squid", localSquid});
    }
    std::printf("Local proxy benchmark on 127.0.0.1, %ld cores, load average %s", ::sysconf(_SC_NPROCESSORS_ONLN),
                test::readFile("/proc/loadavg").c_str());
    std::printf(
        "Figures from one run; ratios against the remote proxy alone (direct) and against peers in the\n"
        "same chaining role. Request rates: wrk with keep-alive; INVALID = an answer that is not a 2xx\n"
        "with the expected body, or a connection refused or timed out.\n");
    std::fprintf(stderr, "(b) fast remote: nginx (%d workers) for requests, a stub for tunnels\n",
                 settings.nginxWorkers);
    const Remote fastRemote{nginx.port(), nginx.url(NginxUpstream::smallPath), NginxUpstream::smallBody, stubPort,
                            bulkPort};
    Results fast = measureAgainst(fastRemote, contenders, true, settings, env.root());
    printTable("(b) fast remote proxy, nginx with " + std::to_string(settings.nginxWorkers) +
                   " workers checking Proxy-Authorization on every request (the local proxy is the bottleneck)",
               fast, settings);
    auto goals = throughputGoals(fast);
    auto memory = measureMemory(nginx, settings);
    goals.insert(goals.end(), memory.begin(), memory.end());
    printGoals("goals against the fast remote (vlx)", goals);
    std::printf("    (descriptor limit of each proxy: %d; every tunnel takes two)\n", descriptorLimit);
    std::fflush(stdout);

    if (!settings.smoke) {
        std::fprintf(stderr, "(a) tinyproxy with BasicAuth\n");
        test::TinyproxyProcess remote(user, password, {1024, "", quietTinyproxy});
        const Remote realRemote{remote.port(), "http://127.0.0.1:" + std::to_string(originPort) + "/", originBody,
                                remote.port(), bulkPort};
        Results real = measureAgainst(realRemote, contenders, false, settings, env.root());
        printTable("(a) tinyproxy with BasicAuth as the remote proxy", real, settings);
    }
    std::printf("\nload average at the end: %s", test::readFile("/proc/loadavg").c_str());
    std::fflush(stdout);
    if (!harnessWorks(fast)) {
        std::printf(
            "\nthe harness is broken: the remote alone did not answer every request with a 200, or a "
            "tunnel carried nothing\n");
        return 1;
    }
    if (settings.smoke) {
        // The smoke run also shows that the tunnel measurements reach through the local proxy.
        const Figures* vlx = fast.find("vlx");
        if (vlx->tunnel1 <= 0 || vlx->tunnel8 <= 0 || !vlx->idle || vlx->idle->held <= 0) return 1;
    }
    return 0;
}

}  // namespace
}  // namespace vlx::bench

int main(int argc, char** argv) {
    using namespace vlx::bench;
    if (argc == 3 && std::strcmp(argv[1], "--upstreams") == 0) return runUpstreams(argv[2]);
    Settings settings;
    if (argc == 2 && std::strcmp(argv[1], "--smoke") == 0) {
        settings.smoke = true;
        settings.loadConnections = 8;
        settings.requestSeconds = 1;
        settings.latencySeconds = 1;
        settings.tunnelSeconds = 0.3;
        settings.idleTunnels = 200;
        settings.idleSeconds = 10;
        settings.nginxWorkers = 1;
        settings.slowReaders = {50, 4096, 1, 1};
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
