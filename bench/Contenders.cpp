/*
 * Holds the start functions for each contender. Each one returns a Chain: the port the client
 * dials, the pid of any local proxy, the authorization the client must send itself, and a shared
 * pointer that keeps the proxy running until the chain is dropped. contendersFor picks which
 * contenders run, and activeCores counts the cores this process may use.
 */
#include "Contenders.h"

#include <chrono>
#include <stdexcept>

#include <sched.h>
#include <unistd.h>

#include "HaproxyRelay.h"
#include "support/ChildProcess.h"
#include "support/SquidProcess.h"
#include "support/TcpPorts.h"
#include "support/TinyproxyProcess.h"

namespace vlx::bench {

namespace {

// Logging per request would slow tinyproxy tenfold, which no operator runs it with.
constexpr const char* quietTinyproxy = "Warning";

}  // namespace

// No process: the client dials the remote itself and sends basicValue.
Chain direct(int remotePort, const Settings&) { return Chain{remotePort, 0, basicValue, {}}; }

Chain localVlx(int remotePort, const Settings& settings) {
    // The local proxy gets its listening port, the remote port, the credentials and the descriptor
    // limit as arguments.
    const int port = test::freeTcpPort();
    auto vlx = std::make_shared<test::ChildProcess>(
        VLX_PROXY_HOST, std::vector<std::string>{std::to_string(port), std::to_string(remotePort), user, password,
                                                 std::to_string(settings.descriptorLimit)});
    // Waits up to ten seconds for the port to accept, so measurements never start against a proxy
    // still starting.
    if (!test::waitUntilAccepting(port, std::chrono::seconds(10))) throw std::runtime_error("vlx did not start");
    return Chain{port, vlx->pid(), "", vlx};
}

Chain localTinyproxy(int remotePort, const Settings&) {
    test::TinyproxyProcess::Options options;
    // Room for the idle-tunnel goal plus 100 more clients.
    options.maxClients = idleTunnelGoal + 100;
    // The upstream entry carries the credentials, so tinyproxy adds them on each request to the
    // remote.
    options.upstream = std::string("http ") + user + ":" + password + "@127.0.0.1:" + std::to_string(remotePort);
    options.logLevel = quietTinyproxy;
    auto tinyproxy = std::make_shared<test::TinyproxyProcess>("", "", options);
    return Chain{tinyproxy->port(), tinyproxy->pid(), "", tinyproxy};
}

Chain localSquid(int remotePort, const Settings& settings) {
    auto squid = std::make_shared<test::SquidProcess>(
        test::SquidProcess::Chaining{remotePort, user, password, settings.descriptorLimit});
    return Chain{squid->port(), squid->pid(), "", squid};
}

Chain localHaproxy(int remotePort, const Settings& settings) {
    // Two descriptors per tunnel, and a few left for the listener and the process itself.
    auto haproxy = std::make_shared<HaproxyRelay>(
        HaproxyRelay::Options{remotePort, basicValue, settings.proxyThreads, settings.descriptorLimit / 2 - 100});
    return Chain{haproxy->port(), haproxy->pid(), "", haproxy};
}

std::vector<Contender> contendersFor(const Settings& settings) {
    // The order here is the order of the runs and of the tables.
    std::vector<Contender> contenders = {{"direct", direct}, {"vlx", localVlx}};
    if (!settings.smoke) {
        contenders.push_back({"tinyproxy", localTinyproxy});
        contenders.push_back({"squid", localSquid});
    }
    contenders.push_back({"haproxy", localHaproxy});
    return contenders;
}

int activeCores() {
    cpu_set_t set;
    // The affinity mask is used first; if it cannot be read or is empty, online processors are
    // counted, and 1 is the last fallback.
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(online) : 1;
}

}  // namespace vlx::bench
