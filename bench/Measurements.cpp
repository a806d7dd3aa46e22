/*
 * Measures a proxy from outside: wrk request load through it, CONNECT tunnels that carry bulk
 * bytes or sit idle, and the proxy's memory and CPU time read from /proc. measureRequests writes a
 * Lua script for wrk, runs wrk as a child process and parses the one summary line the script
 * prints, sampling the proxy's CPU seconds before and after. measureTunnels and measureIdleTunnels
 * both build on openTunnel, which sends a CONNECT over a blocking socket with send and receive
 * timeouts and keeps the descriptor only on a 200. Idle tunnels are sampled for resident memory at
 * two counts, so the per-tunnel figure is a slope.
 */
#include "Measurements.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <latch>
#include <sstream>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/files/FileDescriptor.h"
#include "support/ChildProcess.h"
#include "support/TcpPorts.h"
#include "support/TempEnv.h"

namespace vlx::bench {

namespace {

using Clock = std::chrono::steady_clock;

void setTimeout(int fd, std::chrono::milliseconds timeout) {
    // Splits the milliseconds into seconds and microseconds, e.g. 2500 ms becomes 2 s and 500000
    // us; blocking send and recv then fail after that long instead of hanging.
    timeval tv{static_cast<time_t>(timeout.count() / 1000), static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool sendAll(int fd, const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
        // MSG_NOSIGNAL makes a write to a closed peer fail with an error instead of raising
        // SIGPIPE; a partial send loops for the rest, and an error or a zero return gives false.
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
    const sockaddr_in addr = test::loopbackAddress(entryPort);
    // authorizationLine must be empty or a whole header line ending in CRLF, because the final
    // CRLF here is what closes the header block.
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        !sendAll(fd.get(),
                 "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n" + authorizationLine + "\r\n")) {
        return {};
    }
    std::string answer;
    char buffer[512];
    // Reads until the blank line that ends the response headers; any bytes after it are dropped
    // with answer. A close or timeout before then gives an invalid descriptor.
    while (answer.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
        if (n <= 0) return {};
        answer.append(buffer, static_cast<size_t>(n));
    }
    // The status code starts at offset 9 of "HTTP/1.1 200 ...", so only a 200 on an HTTP/1.x
    // status line keeps the tunnel.
    if (answer.rfind("HTTP/1.", 0) != 0 || answer.compare(9, 3, "200") != 0) return {};
    return fd;
}

}  // namespace

size_t residentBytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        // For a line such as "VmRSS:     2048 kB", stoul skips the spaces and stops at " kB",
        // giving 2048 * 1024 bytes. No such line, or no such process, gives 0.
        if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6)) * 1024;
    }
    return 0;
}

std::string RequestStats::invalidReason() const {
    // Checks in the same order as valid(), so the first failing condition is the one reported.
    if (!ran) return "wrk gave no summary";
    if (requests == 0) return "no answer";
    if (non2xx > 0) return std::to_string(non2xx) + " of " + std::to_string(requests) + " answers not 2xx";
    if (wrongBody > 0)
        return std::to_string(wrongBody) + " of " + std::to_string(requests) + " answers with another body";
    if (connectErrors > 0) return std::to_string(connectErrors) + " connections refused";
    if (timeouts > 0) return std::to_string(timeouts) + " requests timed out";
    return "";
}

double cpuSeconds(pid_t pid) {
    // /proc/<pid>/stat: the name in parentheses may hold spaces; utime and stime are the
    // 12th and 13th fields after it.
    const std::string stat = test::readFile("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 1; i <= 13 && fields >> field; ++i) {
        if (i == 12) utime = std::stoull(field);
        if (i == 13) stime = std::stoull(field);
    }
    // The fields count clock ticks; e.g. utime 250 and stime 50 at 100 ticks per second give 3.0
    // seconds.
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

RequestStats measureRequests(const RequestLoad& load, pid_t proxyPid, const std::string& workFolder) {
    static std::atomic<int> runs{0};
    // The static counter gives each call in the process its own script and output files: wrk1.lua,
    // wrk2.lua and so on.
    const std::string base = workFolder + "/wrk" + std::to_string(++runs);
    const auto authorityStart = load.url.find("//") + 2;
    const std::string authority = load.url.substr(authorityStart, load.url.find('/', authorityStart) - authorityStart);
    // Each thread counts the statuses and bodies it sees; done() runs once wrk has joined
    // the threads and prints one line this side reads.
    std::string script = "expected = \"" + load.expectedBody +
                         "\"\n"
                         "wrk.method = \"GET\"\n"
                         "wrk.path = \"" +
                         load.url +
                         "\"\n"
                         "wrk.headers[\"Host\"] = \"" +
                         authority + "\"\n";
    if (!load.authorization.empty())
        script += "wrk.headers[\"Proxy-Authorization\"] = \"" + load.authorization + "\"\n";
    script += R"lua(
local threads = {}
function setup(thread) table.insert(threads, thread) end
function init(args)
  non2xx = 0
  wrong = 0
end
function response(status, headers, body)
  if status < 200 or status > 299 then
    non2xx = non2xx + 1
  elseif body ~= expected then
    wrong = wrong + 1
  end
end
function done(summary, latency, requests)
  local bad, other = 0, 0
  for _, thread in ipairs(threads) do
    bad = bad + thread:get("non2xx")
    other = other + thread:get("wrong")
  end
  io.write(string.format("vlxbench requests=%d duration_us=%d non2xx=%d wrong_body=%d connect=%d read=%d write=%d "
    .. "timeout=%d p50_us=%d p99_us=%d\n", summary.requests, summary.duration, bad, other, summary.errors.connect,
    summary.errors.read, summary.errors.write, summary.errors.timeout, latency:percentile(50), latency:percentile(99)))
end
)lua";
    test::writeFile(base + ".lua", script);
    // CPU time is sampled around wrk's whole lifetime, so the proxy's work while wrk starts and
    // stops is charged to the requests too.
    const double cpuBefore = proxyPid > 0 ? cpuSeconds(proxyPid) : 0;
    // wrk connects to the entry port; the script's wrk.path replaces the "/" of this URL with the
    // absolute URI. Both output streams go to one file, which is read after wait().
    test::ChildProcess wrk("wrk",
                           {"-t" + std::to_string(load.threads), "-c" + std::to_string(load.connections),
                            "-d" + std::to_string(load.seconds) + "s", "-s", base + ".lua",
                            "http://127.0.0.1:" + std::to_string(load.entryPort) + "/"},
                           test::ChildProcess::Options{base + ".out", base + ".out", false});
    wrk.wait();
    const double cpuUsed = proxyPid > 0 ? cpuSeconds(proxyPid) - cpuBefore : 0;

    RequestStats stats;
    std::istringstream output(test::readFile(base + ".out"));
    for (std::string line; std::getline(output, line);) {
        if (line.rfind("vlxbench ", 0) != 0) continue;
        unsigned long long duration = 0, p50 = 0, p99 = 0;
        // Only a line with all ten numbers counts; otherwise ran stays false and invalidReason
        // reports that wrk gave no summary.
        if (std::sscanf(line.c_str(),
                        "vlxbench requests=%llu duration_us=%llu non2xx=%llu wrong_body=%llu connect=%llu read=%llu "
                        "write=%llu timeout=%llu p50_us=%llu p99_us=%llu",
                        &stats.requests, &duration, &stats.non2xx, &stats.wrongBody, &stats.connectErrors,
                        &stats.readErrors, &stats.writeErrors, &stats.timeouts, &p50, &p99) == 10) {
            stats.ran = true;
            stats.seconds = static_cast<double>(duration) / 1e6;
            // E.g. duration_us 3000000 with 300000 requests gives 3 seconds and 100000 per second;
            // 1.5 CPU seconds over those requests gives 5 microseconds each.
            stats.perSecond = stats.seconds > 0 ? static_cast<double>(stats.requests) / stats.seconds : 0;
            stats.p50Micros = static_cast<double>(p50);
            stats.p99Micros = static_cast<double>(p99);
            if (proxyPid > 0 && stats.requests > 0) {
                stats.proxyCpuMicrosPerRequest = cpuUsed * 1e6 / static_cast<double>(stats.requests);
            }
        }
    }
    return stats;
}

double measureTunnels(int entryPort, const std::string& authorizationLine, int bulkPort, int tunnels, double seconds) {
    std::atomic<unsigned long long> received{0};
    // A tunnel refused or ended early would spread the others' bytes over its time: the
    // figure stands only when every tunnel carried bytes to the end.
    std::atomic<int> lasted{0};
    // The count includes the calling thread, which starts the clock only once every reader has
    // opened its tunnel or failed, so connection setup stays out of the elapsed time.
    std::latch ready(tunnels + 1);
    Clock::time_point start;
    std::vector<std::thread> readers;
    for (int i = 0; i < tunnels; ++i) {
        readers.emplace_back([&] {
            auto fd = openTunnel(entryPort, authorizationLine, "127.0.0.1:" + std::to_string(bulkPort),
                                 std::chrono::seconds(5));
            // Each reader arrives before checking its descriptor; returning first would leave the
            // latch short and block the caller for good.
            ready.arrive_and_wait();
            if (!fd || !sendAll(fd.get(), "1099511627776\n")) return;
            const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
            std::vector<char> buffer(256 * 1024);
            unsigned long long mine = 0;
            bool open = true;
            // Reads until this reader's own deadline, or until recv returns 0 or an error,
            // including the socket timeout set by openTunnel.
            while (open && Clock::now() < deadline) {
                ssize_t n = ::recv(fd.get(), buffer.data(), buffer.size(), 0);
                open = n > 0;
                if (open) mine += static_cast<unsigned long long>(n);
            }
            received += mine;
            // Only a tunnel still delivering at its deadline counts; one that failed or closed
            // leaves lasted below tunnels, and the result is then 0.
            if (open) ++lasted;
        });
    }
    ready.arrive_and_wait();
    start = Clock::now();
    for (auto& r : readers) r.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    if (lasted.load() != tunnels) return 0;
    return elapsed > 0 ? static_cast<double>(received.load()) / elapsed : 0;
}

namespace {

// An idle tunnel has nothing to read; one the proxy closed reads its end.
bool stillOpen(int fd) {
    char c;
    // MSG_PEEK leaves any byte in place and MSG_DONTWAIT keeps the check from blocking; 0 means
    // the peer closed, and errors other than EAGAIN count as closed.
    const ssize_t n = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
}

int openCount(const std::vector<platform::FileDescriptor>& tunnels) {
    int open = 0;
    for (const auto& fd : tunnels) open += stillOpen(fd.get()) ? 1 : 0;
    return open;
}

}  // namespace

IdleStats measureIdleTunnels(int entryPort, pid_t proxyPid, int count, double seconds) {
    // The slope between two sample points leaves out what the proxy allocates once.
    const int firstSample = std::min(1000, count / 4);
    const int secondSample = std::min(3000, count);
    std::vector<platform::FileDescriptor> tunnels;
    tunnels.reserve(static_cast<size_t>(count));
    size_t firstRss = 0, secondRss = 0;
    int failuresInARow = 0;
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    // Stops at count, at the deadline, or after 20 opens fail in a row; any success resets that
    // run. The tunnels carry no authorization line.
    while (static_cast<int>(tunnels.size()) < count && failuresInARow < 20 && Clock::now() < deadline) {
        auto fd = openTunnel(entryPort, "", "127.0.0.1:9", std::chrono::seconds(2));
        if (!fd) {
            ++failuresInARow;
            continue;
        }
        failuresInARow = 0;
        tunnels.push_back(std::move(fd));
        if (static_cast<int>(tunnels.size()) == firstSample) firstRss = residentBytes(proxyPid);
        if (static_cast<int>(tunnels.size()) == secondSample) {
            // A proxy that dropped tunnels would have freed their memory: no slope then.
            if (openCount(tunnels) == secondSample) secondRss = residentBytes(proxyPid);
        }
    }
    IdleStats stats;
    // Held means still open at the end, not only answered once.
    stats.held = openCount(tunnels);
    // E.g. 50 MiB at 1000 tunnels and 70 MiB at 3000 give 20480 KiB over 2000 tunnels, 10.24 KiB
    // each. Without a second sample, kibPerTunnel stays empty.
    if (secondRss > 0 && secondSample > firstSample) {
        stats.kibPerTunnel =
            (static_cast<double>(secondRss) - static_cast<double>(firstRss)) / 1024.0 / (secondSample - firstSample);
    }
    return stats;
}

}  // namespace vlx::bench
