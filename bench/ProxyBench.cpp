// Benchmark of the local proxy against tinyproxy and squid in the same chaining role and
// against the client going straight to the remote proxy, in front of (a) a real tinyproxy
// with BasicAuth and (b) a fast remote proxy stub. Everything runs on 127.0.0.1 with ports
// chosen at run time; every measurement is bounded in count and time. It prints ratios and
// asserts nothing.
//
//   vlx_proxy_bench            the whole run (a few minutes)
//   vlx_proxy_bench --smoke    a tiny run of the local proxy alone against the stub
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "BulkSource.h"
#include "FastUpstream.h"
#include "Measurements.h"
#include "SquidProcess.h"
#include "support/ChildProcess.h"
#include "support/OriginHttpServer.h"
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

struct Settings {
    bool smoke = false;
    int connections = 32;
    double requestSeconds = 3;
    double latencySeconds = 2;
    double tunnelSeconds = 3;
    int idleTunnels = idleTunnelGoal;
    double idleSeconds = 60;
};

// The far side: the fast stub, the bulk source and an origin, in a process of their own so
// that their descriptors and threads do not mix with the client's.
int runUpstreams(const std::string& portsFile) {
    FastUpstream stub(authorizationLine, 4);
    BulkSource bulk(2);
    test::OriginHttpServer origin(test::OriginHttpServer::Mode::keepAlive, "ok");
    test::writeFile(portsFile + ".tmp", std::to_string(stub.port()) + " " + std::to_string(bulk.port()) + " " +
                                            std::to_string(origin.port()) + "\n");
    std::rename((portsFile + ".tmp").c_str(), portsFile.c_str());
    for (;;) ::pause();
}

// One way for the client to reach the remote proxy.
struct Chain {
    std::string name;
    int port = 0;
    pid_t pid = 0;              // the local proxy's process; 0 when the client goes straight
    std::string authorization;  // what the client sends itself (straight to the remote only)
    std::unique_ptr<test::ChildProcess> vlx;
    std::unique_ptr<test::TinyproxyProcess> tinyproxy;
    std::unique_ptr<SquidProcess> squid;
};

Chain direct(int remotePort) { return Chain{"direct", remotePort, 0, basicValue, {}, {}, {}}; }

Chain localVlx(int remotePort) {
    Chain chain{"vlx", test::freeTcpPort(), 0, "", {}, {}, {}};
    chain.vlx = std::make_unique<test::ChildProcess>(
        VLX_PROXY_HOST, std::vector<std::string>{std::to_string(chain.port), std::to_string(remotePort), user, password,
                                                 "20000"});
    if (!test::waitUntilAccepting(chain.port, std::chrono::seconds(10))) throw std::runtime_error("vlx did not start");
    chain.pid = chain.vlx->pid();
    return chain;
}

Chain localTinyproxy(int remotePort) {
    Chain chain{"tinyproxy", 0, 0, "", {}, {}, {}};
    test::TinyproxyProcess::Options options;
    options.maxClients = idleTunnelGoal + 100;
    options.upstream = std::string("http ") + user + ":" + password + "@127.0.0.1:" + std::to_string(remotePort);
    chain.tinyproxy = std::make_unique<test::TinyproxyProcess>("", "", options);
    chain.port = chain.tinyproxy->port();
    chain.pid = chain.tinyproxy->pid();
    return chain;
}

Chain localSquid(int remotePort) {
    Chain chain{"squid", 0, 0, "", {}, {}, {}};
    chain.squid = std::make_unique<SquidProcess>(remotePort, user, password);
    chain.port = chain.squid->port();
    chain.pid = chain.squid->pid();
    return chain;
}

struct Row {
    std::map<std::string, double> values;  // by chain name; missing: not measured
};

struct Results {
    std::vector<std::string> chains;
    std::map<std::string, Row> rows;
    std::vector<std::string> notes;
    double& at(const std::string& metric, const std::string& chain) { return rows[metric].values[chain]; }
    std::optional<double> get(const std::string& metric, const std::string& chain) const {
        auto row = rows.find(metric);
        if (row == rows.end()) return std::nullopt;
        auto value = row->second.values.find(chain);
        if (value == row->second.values.end()) return std::nullopt;
        return value->second;
    }
};

Results measureAgainst(int remotePort, const std::string& url, int bulkPort, bool countIdle, const Settings& settings,
                       const std::string& work) {
    std::vector<std::function<Chain()>> makers = {[&] { return direct(remotePort); },
                                                  [&] { return localVlx(remotePort); }};
    if (!settings.smoke) {
        makers.push_back([&] { return localTinyproxy(remotePort); });
        makers.push_back([&] { return localSquid(remotePort); });
    }
    Results results;
    for (auto& make : makers) {
        Chain chain = make();
        results.chains.push_back(chain.name);
        std::fprintf(stderr, "  %s...\n", chain.name.c_str());
        auto rate = measureRequests(chain.port, url, chain.authorization, settings.connections,
                                    settings.requestSeconds, work);
        if (!rate.clean) results.notes.push_back(chain.name + ": some small requests failed");
        results.at("rate", chain.name) = rate.perSecond;
        results.at("p50", chain.name) = rate.p50Micros;
        results.at("p90", chain.name) = rate.p90Micros;
        auto single = measureRequests(chain.port, url, chain.authorization, 1, settings.latencySeconds, work);
        results.at("p50@1", chain.name) = single.p50Micros;
        const std::string line = chain.authorization.empty() ? "" : authorizationLine;
        results.at("tunnel1", chain.name) = measureTunnels(chain.port, line, bulkPort, 1, settings.tunnelSeconds);
        results.at("tunnel8", chain.name) = measureTunnels(chain.port, line, bulkPort, 8, settings.tunnelSeconds);
        std::fprintf(stderr, "    %.0f requests/s, p50 %.0f us at 1 connection, tunnels %.0f / %.0f MB/s\n",
                     rate.perSecond, single.p50Micros, results.at("tunnel1", chain.name) / 1e6,
                     results.at("tunnel8", chain.name) / 1e6);
        if (countIdle && chain.pid != 0) {
            auto idle = measureIdleTunnels(chain.port, chain.pid, settings.idleTunnels, settings.idleSeconds);
            results.at("held", chain.name) = idle.held;
            results.at("kib", chain.name) = idle.kibPerTunnel;
        }
    }
    return results;
}

std::string cell(std::optional<double> value, const char* format = "%.2f") {
    if (!value) return "-";
    char text[32];
    std::snprintf(text, sizeof text, format, *value);
    return text;
}

std::optional<double> ratio(std::optional<double> a, std::optional<double> b) {
    if (!a || !b || *b == 0) return std::nullopt;
    return *a / *b;
}

void printRow(const Results& r, const char* label, const std::function<std::optional<double>(const std::string&)>& value,
              const char* format = "%.2f") {
    std::printf("  %-44s", label);
    for (const auto& chain : r.chains) std::printf("%11s", cell(value(chain), format).c_str());
    std::printf("\n");
}

void printTable(const std::string& title, const Results& r) {
    std::printf("\n%s\n  %-44s", title.c_str(), "");
    for (const auto& chain : r.chains) std::printf("%11s", chain.c_str());
    std::printf("\n");
    auto viaDirect = [&](const char* metric) {
        return [&r, metric](const std::string& c) { return ratio(r.get(metric, c), r.get(metric, "direct")); };
    };
    auto added = [&r](const std::string& c) -> std::optional<double> {
        auto mine = r.get("p50@1", c), straight = r.get("p50@1", "direct");
        if (!mine || !straight || c == "direct") return std::nullopt;
        return *mine - *straight;
    };
    printRow(r, "small-request rate (x direct)", viaDirect("rate"));
    printRow(r, "p50 latency, many connections (x direct)", viaDirect("p50"));
    printRow(r, "p90 latency, many connections (x direct)", viaDirect("p90"));
    printRow(r, "1 tunnel throughput (x direct)", viaDirect("tunnel1"));
    printRow(r, "8 tunnels throughput (x its own 1 tunnel)",
             [&r](const std::string& c) { return ratio(r.get("tunnel8", c), r.get("tunnel1", c)); });
    printRow(r, "added p50 latency at 1 connection (x tinyproxy's)",
             [&](const std::string& c) { return ratio(added(c), added("tinyproxy")); });
    printRow(r, "RSS per idle tunnel (KiB)", [&r](const std::string& c) { return r.get("kib", c); }, "%.1f");
    printRow(r, "idle tunnels held (of 10000)", [&r](const std::string& c) { return r.get("held", c); }, "%.0f");
    for (const auto& note : r.notes) std::printf("  note: %s\n", note.c_str());
}

void printGoals(const Results& r) {
    auto added = [&r](const std::string& c) -> std::optional<double> {
        auto mine = r.get("p50@1", c), straight = r.get("p50@1", "direct");
        if (!mine || !straight) return std::nullopt;
        return *mine - *straight;
    };
    struct Goal {
        const char* text;
        std::optional<double> value;
        bool atLeast;
        double bound;
    };
    const Goal goals[] = {
        {"request rate >= 3x tinyproxy's", ratio(r.get("rate", "vlx"), r.get("rate", "tinyproxy")), true, 3},
        {"1 tunnel >= 0.8 of the fast upstream alone", ratio(r.get("tunnel1", "vlx"), r.get("tunnel1", "direct")), true,
         0.8},
        {"8 tunnels >= 4x one", ratio(r.get("tunnel8", "vlx"), r.get("tunnel1", "vlx")), true, 4},
        {"added p50 latency <= 0.5 of tinyproxy's", ratio(added("vlx"), added("tinyproxy")), false, 0.5},
        {"RSS per idle tunnel <= 16 KiB", r.get("kib", "vlx"), false, 16},
        {"10000 idle tunnels held", r.get("held", "vlx"), true, idleTunnelGoal},
    };
    std::printf("\n  goals against the fast upstream (vlx):\n");
    for (const auto& g : goals) {
        const char* verdict = !g.value ? "not measured" : (g.atLeast ? *g.value >= g.bound : *g.value <= g.bound) ? "met" : "missed";
        std::printf("    %-44s %10s  %s\n", g.text, cell(g.value).c_str(), verdict);
    }
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    std::printf("    (descriptor limit here: %llu; every tunnel takes two in the local proxy)\n",
                static_cast<unsigned long long>(limit.rlim_max));
}

int run(const Settings& settings) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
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

    std::printf("Local proxy benchmark on 127.0.0.1, %ld cores: ratios, one run, nothing asserted.\n",
                ::sysconf(_SC_NPROCESSORS_ONLN));
    std::fprintf(stderr, "(b) fast upstream stub\n");
    const std::string url = "http://127.0.0.1:" + std::to_string(originPort) + "/";
    Results fast = measureAgainst(stubPort, url, bulkPort, true, settings, env.root());
    printTable("(b) fast upstream stub (the local proxy is the bottleneck)", fast);
    if (!settings.smoke) {
        printGoals(fast);
        std::fprintf(stderr, "(a) tinyproxy with BasicAuth\n");
        test::TinyproxyProcess remote(user, password);
        Results real = measureAgainst(remote.port(), url, bulkPort, false, settings, env.root());
        printTable("(a) tinyproxy with BasicAuth as the remote proxy", real);
    }
    std::fflush(stdout);
    if (settings.smoke) {
        // The smoke run only shows that every measurement works.
        for (const char* metric : {"rate", "tunnel1", "tunnel8", "held"}) {
            if (fast.get(metric, "vlx").value_or(0) <= 0) return 1;
        }
    }
    return 0;
}

} // namespace
} // namespace vlx::bench

int main(int argc, char** argv) {
    using namespace vlx::bench;
    if (argc == 3 && std::strcmp(argv[1], "--upstreams") == 0) return runUpstreams(argv[2]);
    Settings settings;
    if (argc == 2 && std::strcmp(argv[1], "--smoke") == 0) {
        settings.smoke = true;
        settings.connections = 4;
        settings.requestSeconds = 1;
        settings.latencySeconds = 1;
        settings.tunnelSeconds = 0.3;
        settings.idleTunnels = 200;
        settings.idleSeconds = 10;
    } else if (argc != 1) {
        std::fprintf(stderr, "usage: %s [--smoke]\n", argv[0]);
        return 2;
    }
    return run(settings);
}
