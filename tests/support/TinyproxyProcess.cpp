#include "support/TinyproxyProcess.h"

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include <stdlib.h>

#include "support/TcpPorts.h"
#include "support/TempEnv.h"

namespace vlx::test {

namespace {

std::string makeTemporaryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tinyproxy-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for tinyproxy");
    return pattern;
}

// True once the child accepts on port; false when it ended or never listened.
bool waitForListening(ChildProcess& child, int port) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (!child.running()) return false;
        if (waitUntilAccepting(port, std::chrono::milliseconds(50))) return true;
    }
    return false;
}

}  // namespace

TinyproxyProcess::TinyproxyProcess(std::string user, std::string password)
    : TinyproxyProcess(std::move(user), std::move(password), Options{}) {}

TinyproxyProcess::TinyproxyProcess(std::string user, std::string password, Options options)
    : directory_(makeTemporaryFolder()) {
    const std::string config = directory_ + "/tinyproxy.conf";
    // The port is only free "a moment ago": another process may take it first, so retry.
    for (int attempt = 0; attempt < 5 && !process_; ++attempt) {
        port_ = freeTcpPort();
        std::string text = "Port " + std::to_string(port_) + "\nListen 127.0.0.1\nAllow 127.0.0.1\n";
        if (!user.empty()) text += "BasicAuth " + user + " " + password + "\n";
        if (!options.upstream.empty()) text += "Upstream " + options.upstream + "\n";
        text +=
            "MaxClients " + std::to_string(options.maxClients) + "\nTimeout 600\nLogLevel " + options.logLevel + "\n";
        text += "LogFile \"" + directory_ + "/tinyproxy.log\"\n";
        writeFile(config, text);
        auto child = std::make_unique<ChildProcess>(
            "tinyproxy", std::vector<std::string>{"-d", "-c", config},
            ChildProcess::Options{directory_ + "/stdout.log", directory_ + "/stdout.log", false});
        if (waitForListening(*child, port_)) process_ = std::move(child);
    }
    if (!process_) {
        std::string text = log();
        std::error_code ec;
        std::filesystem::remove_all(directory_, ec);
        throw std::runtime_error("tinyproxy did not start: " + text);
    }
}

TinyproxyProcess::~TinyproxyProcess() {
    process_.reset();
    std::error_code ec;
    std::filesystem::remove_all(directory_, ec);
}

std::string TinyproxyProcess::log() const {
    return readFile(directory_ + "/stdout.log") + readFile(directory_ + "/tinyproxy.log");
}

}  // namespace vlx::test
