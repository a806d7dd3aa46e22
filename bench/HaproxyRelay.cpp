#include "HaproxyRelay.h"

#include <chrono>
#include <filesystem>
#include <stdexcept>

#include <stdlib.h>

#include "support/TcpPorts.h"
#include "support/TempEnv.h"

namespace vlx::bench {

namespace {

std::string config(const std::string& directory, int port, const HaproxyRelay::Options& options) {
    // Long time-outs: idle tunnels and kept-alive connections must outlive a measurement.
    // No log target: nothing is logged per request, as an operator tuned for speed runs it.
    return "global\n"
           "  nbthread " +
           std::to_string(options.threads) +
           "\n"
           "  maxconn " +
           std::to_string(options.maxConnections) +
           "\n"
           "  pidfile " +
           directory +
           "/haproxy.pid\n"
           "defaults\n"
           "  mode http\n"
           "  option http-keep-alive\n"
           "  http-reuse always\n"
           "  timeout connect 5s\n"
           "  timeout client 600s\n"
           "  timeout server 600s\n"
           "  timeout tunnel 600s\n"
           "  timeout http-keep-alive 600s\n"
           "  timeout http-request 60s\n"
           "frontend relay\n"
           "  bind 127.0.0.1:" +
           std::to_string(port) +
           "\n"
           "  maxconn " +
           std::to_string(options.maxConnections) +
           "\n"
           "  http-request set-header Proxy-Authorization \"" +
           options.authorization +
           "\" if !{ req.hdr(proxy-authorization) -m found }\n"
           "  default_backend remote\n"
           "backend remote\n"
           "  server remote 127.0.0.1:" +
           std::to_string(options.remotePort) + "\n";
}

}  // namespace

HaproxyRelay::HaproxyRelay(const Options& options) {
    std::string pattern = (std::filesystem::temp_directory_path() / "haproxy-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for haproxy");
    directory_ = pattern;
    const std::string conf = directory_ + "/haproxy.cfg";
    const std::string log = directory_ + "/haproxy.log";
    // HAProxy takes no port 0, and the port is only free "a moment ago": another process
    // may take it first, so retry.
    for (int attempt = 0; attempt < 5 && !process_; ++attempt) {
        port_ = test::freeTcpPort();
        test::writeFile(conf, config(directory_, port_, options));
        // -db: in the foreground, one process (its threads), so that its CPU time and
        // memory are those of the process started here.
        auto child = std::make_unique<test::ChildProcess>(program, std::vector<std::string>{"-db", "-f", conf},
                                                          test::ChildProcess::Options{log, log, false});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline && child->running()) {
            if (test::waitUntilAccepting(port_, std::chrono::milliseconds(50))) {
                process_ = std::move(child);
                break;
            }
        }
    }
    if (!process_) {
        const std::string text = test::readFile(log);
        std::error_code ec;
        std::filesystem::remove_all(directory_, ec);
        throw std::runtime_error("haproxy did not start: " + text);
    }
}

HaproxyRelay::~HaproxyRelay() {
    process_.reset();  // killed and reaped
    std::error_code ec;
    std::filesystem::remove_all(directory_, ec);
}

}  // namespace vlx::bench
