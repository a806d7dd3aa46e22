/*
 * Starts tinyproxy for tests on a reserved loopback port, configured from that port, optional
 * Basic credentials and Options. The config callback writes tinyproxy.conf in a temporary folder
 * and returns the command that runs tinyproxy in the foreground with -d. log() joins stdout.log
 * and tinyproxy's own log file for failure messages.
 */
#include "support/TinyproxyProcess.h"

#include <filesystem>
#include <stdexcept>

#include <stdlib.h>

#include "support/TempEnv.h"

namespace vlx::test {

namespace {

std::string makeTemporaryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tinyproxy-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place and creates the folder with mode 0700.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for tinyproxy");
    return pattern;
}

}  // namespace

TinyproxyProcess::TinyproxyProcess(std::string user, std::string password)
    : TinyproxyProcess(std::move(user), std::move(password), Options{}) {}

TinyproxyProcess::TinyproxyProcess(std::string user, std::string password, Options options)
    : peer_("tinyproxy", makeTemporaryFolder()) {
    const std::string& directory = peer_.directory();
    const std::string config = directory + "/tinyproxy.conf";
    peer_.start(
        [&](int port) {
            std::string text = "Port " + std::to_string(port) + "\nListen 127.0.0.1\nAllow 127.0.0.1\n";
            if (!user.empty()) text += "BasicAuth " + user + " " + password + "\n";
            if (!options.upstream.empty()) text += "Upstream " + options.upstream + "\n";
            text += "MaxClients " + std::to_string(options.maxClients) + "\nTimeout 600\nLogLevel " + options.logLevel +
                    "\n";
            text += "LogFile \"" + directory + "/tinyproxy.log\"\n";
            writeFile(config, text);
            return PeerProcess::Command{"tinyproxy", {"-d", "-c", config}};
        },
        std::chrono::seconds(10), [this] { return log(); });
}

std::string TinyproxyProcess::log() const {
    return readFile(peer_.directory() + "/stdout.log") + readFile(peer_.directory() + "/tinyproxy.log");
}

}  // namespace vlx::test
