#include "Measurements.h"

#include <atomic>
#include <cstdio>
#include <chrono>
#include <fstream>
#include <latch>
#include <sstream>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/FileDescriptor.h"
#include "support/ChildProcess.h"
#include "support/TempEnv.h"

namespace vlx::bench {

namespace {

using Clock = std::chrono::steady_clock;

// wrk prints latencies as "172.00us", "1.20ms" or "2.00s".
double micros(const std::string& text) {
    double value = std::stod(text);
    if (text.find("us") != std::string::npos) return value;
    if (text.find("ms") != std::string::npos) return value * 1e3;
    return value * 1e6;
}

void setTimeout(int fd, std::chrono::milliseconds timeout) {
    timeval tv{static_cast<time_t>(timeout.count() / 1000), static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool sendAll(int fd, const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
        ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// A CONNECT tunnel to target through the proxy at entryPort; an invalid descriptor when
// the proxy did not answer with a 200.
platform::FileDescriptor openTunnel(int entryPort, const std::string& authorizationLine, const std::string& target,
                                    std::chrono::milliseconds timeout) {
    platform::FileDescriptor fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return fd;
    setTimeout(fd.get(), timeout);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(entryPort));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        !sendAll(fd.get(), "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n" + authorizationLine + "\r\n")) {
        return {};
    }
    std::string answer;
    char buffer[512];
    while (answer.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
        if (n <= 0) return {};
        answer.append(buffer, static_cast<size_t>(n));
    }
    if (answer.rfind("HTTP/1.", 0) != 0 || answer.compare(9, 3, "200") != 0) return {};
    return fd;
}

} // namespace

size_t residentBytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6)) * 1024;
    }
    return 0;
}

RequestStats measureRequests(int entryPort, const std::string& url, const std::string& authorization,
                             int connections, double seconds, const std::string& workFolder) {
    static std::atomic<int> runs{0};
    const std::string base = workFolder + "/wrk" + std::to_string(++runs);
    std::string script = "wrk.path = \"" + url + "\"\n";
    if (!authorization.empty()) script += "wrk.headers[\"Proxy-Authorization\"] = \"" + authorization + "\"\n";
    test::writeFile(base + ".lua", script);
    test::ChildProcess wrk("wrk",
                           {"-t" + std::to_string(std::min(connections, 2)), "-c" + std::to_string(connections),
                            "-d" + std::to_string(std::max(1, static_cast<int>(seconds))) + "s", "--latency", "-s",
                            base + ".lua", "http://127.0.0.1:" + std::to_string(entryPort) + "/"},
                           test::ChildProcess::Options{base + ".out", base + ".out", false});
    wrk.wait();

    RequestStats stats;
    stats.clean = true;
    std::istringstream output(test::readFile(base + ".out"));
    for (std::string line; std::getline(output, line);) {
        std::istringstream words(line);
        std::string first, second;
        words >> first >> second;
        if (first == "50%") stats.p50Micros = micros(second);
        if (first == "90%") stats.p90Micros = micros(second);
        if (first == "Requests/sec:") stats.perSecond = std::stod(second);
        if (first == "Non-2xx") stats.clean = false;
        // "Socket errors: connect 0, read 12, write 0, timeout 0": reads end where a proxy
        // closes after each answer; failed connects and time-outs are failures.
        if (first == "Socket") {
            unsigned connectErrors = 0, readErrors = 0, writeErrors = 0, timeouts = 0;
            std::sscanf(line.c_str(), " Socket errors: connect %u, read %u, write %u, timeout %u", &connectErrors,
                        &readErrors, &writeErrors, &timeouts);
            if (connectErrors > 0 || timeouts > 0) stats.clean = false;
        }
    }
    if (stats.perSecond == 0) stats.clean = false;
    return stats;
}

double measureTunnels(int entryPort, const std::string& authorizationLine, int bulkPort, int tunnels, double seconds) {
    std::atomic<unsigned long long> received{0};
    std::latch ready(tunnels + 1);
    Clock::time_point start;
    std::vector<std::thread> readers;
    for (int i = 0; i < tunnels; ++i) {
        readers.emplace_back([&] {
            auto fd = openTunnel(entryPort, authorizationLine, "127.0.0.1:" + std::to_string(bulkPort),
                                 std::chrono::seconds(5));
            ready.arrive_and_wait();
            if (!fd || !sendAll(fd.get(), "1099511627776\n")) return;
            const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
            std::vector<char> buffer(256 * 1024);
            unsigned long long mine = 0;
            while (Clock::now() < deadline) {
                ssize_t n = ::recv(fd.get(), buffer.data(), buffer.size(), 0);
                if (n <= 0) break;
                mine += static_cast<unsigned long long>(n);
            }
            received += mine;
        });
    }
    ready.arrive_and_wait();
    start = Clock::now();
    for (auto& r : readers) r.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    return elapsed > 0 ? static_cast<double>(received.load()) / elapsed : 0;
}

IdleStats measureIdleTunnels(int entryPort, pid_t proxyPid, int count, double seconds) {
    // The slope between two sample points leaves out what the proxy allocates once.
    const int firstSample = std::min(1000, count / 4);
    const int secondSample = std::min(3000, count);
    std::vector<platform::FileDescriptor> tunnels;
    tunnels.reserve(static_cast<size_t>(count));
    size_t firstRss = 0, secondRss = 0;
    int failuresInARow = 0;
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (static_cast<int>(tunnels.size()) < count && failuresInARow < 20 && Clock::now() < deadline) {
        auto fd = openTunnel(entryPort, "", "127.0.0.1:9", std::chrono::seconds(2));
        if (!fd) {
            ++failuresInARow;
            continue;
        }
        failuresInARow = 0;
        tunnels.push_back(std::move(fd));
        if (static_cast<int>(tunnels.size()) == firstSample) firstRss = residentBytes(proxyPid);
        if (static_cast<int>(tunnels.size()) == secondSample) secondRss = residentBytes(proxyPid);
    }
    IdleStats stats;
    stats.held = static_cast<int>(tunnels.size());
    if (secondRss > 0 && secondSample > firstSample) {
        stats.kibPerTunnel = (static_cast<double>(secondRss) - static_cast<double>(firstRss)) / 1024.0 /
                             (secondSample - firstSample);
    }
    return stats;
}

} // namespace vlx::bench
