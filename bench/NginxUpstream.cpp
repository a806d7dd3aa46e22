#include "NginxUpstream.h"

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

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

std::string makeTemporaryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "nginx-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for nginx");
    return pattern;
}

}  // namespace

NginxUpstream::NginxUpstream(const std::string& authorization, int workers, unsigned long long largeBytes)
    : peer_("nginx", makeTemporaryFolder()) {
    const std::string& directory = peer_.directory();
    // Sparse: the body costs no disk and is read from the page cache.
    test::writeFile(directory + "/www" + largePath, "");
    std::filesystem::resize_file(directory + "/www" + largePath, largeBytes);

    const std::string conf = directory + "/nginx.conf";
    peer_.start(
        [&](int port) {
            test::writeFile(conf, config(directory, port, workers, authorization));
            return test::PeerProcess::Command{"nginx", {"-p", directory, "-c", conf, "-e", directory + "/error.log"}};
        },
        std::chrono::seconds(10),
        [&directory] { return test::readFile(directory + "/error.log") + test::readFile(directory + "/stdout.log"); });
}

NginxUpstream::~NginxUpstream() {
    // SIGTERM, not the SIGKILL the child holder sends: only the master can take its
    // workers down with it.
    peer_.signal(SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (peer_.running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string NginxUpstream::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(peer_.port()) + path;
}

}  // namespace vlx::bench
