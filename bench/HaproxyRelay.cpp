#include "HaproxyRelay.h"

#include <chrono>
#include <filesystem>
#include <stdexcept>

#include <stdlib.h>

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

std::string makeTemporaryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "haproxy-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for haproxy");
    return pattern;
}

}  // namespace

HaproxyRelay::HaproxyRelay(const Options& options) : peer_("haproxy", makeTemporaryFolder()) {
    const std::string& directory = peer_.directory();
    const std::string conf = directory + "/haproxy.cfg";
    // HAProxy takes no port 0: it is told a reserved one.
    peer_.start(
        [&](int port) {
            test::writeFile(conf, config(directory, port, options));
            // -db: in the foreground, one process (its threads), so that its CPU time and
            // memory are those of the process started here.
            return test::PeerProcess::Command{program, {"-db", "-f", conf}};
        },
        std::chrono::seconds(10), [&directory] { return test::readFile(directory + "/stdout.log"); });
}

}  // namespace vlx::bench
