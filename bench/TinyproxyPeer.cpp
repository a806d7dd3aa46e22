/*
 * Writes a tinyproxy config into a fresh temporary folder and starts tinyproxy on a port picked at
 * run time. When the process exits or does not accept, it retries with a new port. The object
 * holds the running child; the destructor ends it and removes the folder.
 */
#include "TinyproxyPeer.h"

#include <chrono>
#include <filesystem>
#include <stdexcept>

#include <stdlib.h>

#include "support/TcpPorts.h"
#include "support/TempEnv.h"

namespace vlx::bench {

TinyproxyPeer::TinyproxyPeer(const Options& options) {
    std::string pattern = (std::filesystem::temp_directory_path() / "tinyproxy-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for tinyproxy");
    directory_ = pattern;
    const std::string config = directory_ + "/tinyproxy.conf";
    // The port is only free "a moment ago": another process may take it first, so retry.
    for (int attempt = 0; attempt < 5 && !process_; ++attempt) {
        port_ = test::freeTcpPort();
        // The config is rewritten on each attempt because the port is part of it.
        std::string text = "Port " + std::to_string(port_) + "\nListen 127.0.0.1\nAllow 127.0.0.1\n";
        if (!options.user.empty()) text += "BasicAuth " + options.user + " " + options.password + "\n";
        if (!options.upstream.empty()) text += "Upstream " + options.upstream + "\n";
        text += "MaxClients " + std::to_string(options.maxClients) + "\nTimeout 600\nLogLevel Warning\n";
        text += "LogFile \"" + directory_ + "/tinyproxy.log\"\n";
        test::writeFile(config, text);
        auto child = std::make_unique<test::ChildProcess>(
            "tinyproxy", std::vector<std::string>{"-d", "-c", config},
            test::ChildProcess::Options{directory_ + "/stdout.log", directory_ + "/stdout.log", false});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Polls in 50 ms steps for up to 10 seconds. A child that exits, for example because the
        // port was taken, ends the attempt, and that child is destroyed at the end of the
        // iteration.
        while (std::chrono::steady_clock::now() < deadline && child->running()) {
            if (test::waitUntilAccepting(port_, std::chrono::milliseconds(50))) {
                process_ = std::move(child);
                break;
            }
        }
    }
    if (!process_) {
        // The logs are read before the folder is removed, since the exception carries them.
        const std::string log = test::readFile(directory_ + "/stdout.log") + test::readFile(directory_ + "/tinyproxy.log");
        std::error_code ec;
        std::filesystem::remove_all(directory_, ec);
        throw std::runtime_error("tinyproxy did not start: " + log);
    }
}

TinyproxyPeer::~TinyproxyPeer() {
    process_.reset();
    std::error_code ec;
    std::filesystem::remove_all(directory_, ec);
}

} // namespace vlx::bench
