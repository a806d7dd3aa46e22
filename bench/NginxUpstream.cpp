#include "NginxUpstream.h"

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include "support/TcpPorts.h"
#include "support/TempEnv.h"

namespace vlx::bench {

namespace {

std::string config(const std::string& directory, int port, int workers, const std::string& authorization) {
    // The check sits in each location (not the server) so that add_header may go with it.
    const std::string deny =
        "    if ($vlx_denied) {\n"
        "      add_header Proxy-Authenticate 'Basic realm=\"remote\"' always;\n"
        "      return 407;\n"
        "    }\n";
    // Started by root, nginx's workers would drop to an unprivileged user that cannot reach
    // a private temporary folder; the bench's own user is fine for a loopback-only server.
    const std::string workerUser = ::geteuid() == 0 ? "user root;\n" : "";
    return "daemon off;\n" + workerUser + "worker_processes " + std::to_string(workers) +
           ";\n"
           "pid " +
           directory +
           "/nginx.pid;\n"
           "error_log " +
           directory +
           "/error.log warn;\n"
           "events { worker_connections 10000; }\n"
           "http {\n"
           "  access_log off;\n"
           "  default_type text/plain;\n"
           "  client_body_temp_path " +
           directory +
           "/body;\n"
           "  proxy_temp_path " +
           directory +
           "/proxy;\n"
           "  fastcgi_temp_path " +
           directory +
           "/fastcgi;\n"
           "  uwsgi_temp_path " +
           directory +
           "/uwsgi;\n"
           "  scgi_temp_path " +
           directory +
           "/scgi;\n"
           "  keepalive_requests 100000000;\n"
           "  keepalive_timeout 600s;\n"
           "  sendfile on;\n"
           "  map $http_proxy_authorization $vlx_denied {\n"
           "    \"" +
           authorization +
           "\" 0;\n"
           "    default 1;\n"
           "  }\n"
           "  server {\n"
           // reuseport spreads connections over the workers, so no worker idles.
           "    listen 127.0.0.1:" +
           std::to_string(port) +
           " reuseport backlog=4096;\n"
           "    root " +
           directory +
           "/www;\n"
           "    location = " +
           NginxUpstream::largePath + " {\n" + deny +
           "    }\n"
           "    location / {\n" +
           deny + "      return 200 \"" + NginxUpstream::smallBody +
           "\";\n    }\n"
           "  }\n"
           "}\n";
}

}  // namespace

NginxUpstream::NginxUpstream(const std::string& authorization, int workers, unsigned long long largeBytes) {
    std::string pattern = (std::filesystem::temp_directory_path() / "nginx-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for nginx");
    directory_ = pattern;
    namespace fs = std::filesystem;
    // Sparse: the body costs no disk and is read from the page cache.
    test::writeFile(directory_ + "/www" + largePath, "");
    fs::resize_file(directory_ + "/www" + largePath, largeBytes);

    const std::string conf = directory_ + "/nginx.conf";
    // The port is only free "a moment ago": another process may take it first, so retry.
    for (int attempt = 0; attempt < 5 && !process_; ++attempt) {
        port_ = test::freeTcpPort();
        test::writeFile(conf, config(directory_, port_, workers, authorization));
        auto child = std::make_unique<test::ChildProcess>(
            "nginx", std::vector<std::string>{"-p", directory_, "-c", conf, "-e", directory_ + "/error.log"},
            test::ChildProcess::Options{directory_ + "/stdout.log", directory_ + "/stdout.log", false});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline && child->running()) {
            if (test::waitUntilAccepting(port_, std::chrono::milliseconds(50))) {
                process_ = std::move(child);
                break;
            }
        }
    }
    if (!process_) {
        const std::string log = test::readFile(directory_ + "/error.log") + test::readFile(directory_ + "/stdout.log");
        std::error_code ec;
        fs::remove_all(directory_, ec);
        throw std::runtime_error("nginx did not start: " + log);
    }
}

NginxUpstream::~NginxUpstream() {
    // SIGTERM, not the SIGKILL the child holder sends: only the master can take its
    // workers down with it.
    process_->signal(SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (process_->running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    process_.reset();
    std::error_code ec;
    std::filesystem::remove_all(directory_, ec);
}

std::string NginxUpstream::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace vlx::bench
