/*
 * Starts squid as a child with a config written into a fresh temporary folder. The config sends
 * everything to the given parent with Basic credentials. The constructor waits up to 20 seconds
 * for squid to accept, throwing with its cache.log otherwise. The destructor ends the child and
 * removes the folder.
 */
#include "SquidProcess.h"

#include <filesystem>
#include <stdexcept>

#include <stdlib.h>

#include "support/SquidProcess.h"
#include "support/TcpPorts.h"
#include "support/TempEnv.h"

namespace vlx::bench {

SquidProcess::SquidProcess(int parentPort, const std::string& user, const std::string& password, int maxDescriptors) {
    std::string pattern = (std::filesystem::temp_directory_path() / "squid-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for squid");
    directory_ = pattern;
    // Squid drops to its own user, which must be able to write its log here.
    std::filesystem::permissions(directory_, std::filesystem::perms::all);
    port_ = test::freeTcpPort();
    const std::string config = directory_ + "/squid.conf";
    std::string text = test::SquidProcess::commonConfig(port_, directory_, "vlx-bench");
    text += "access_log none\n";
    text += "http_access allow localhost\n";
    text += "http_access deny all\n";
    // Port 0 and no-query stop ICP queries to the parent. login passes user:password on forwarded
    // requests, and never_direct below forbids going around the parent.
    text += "cache_peer 127.0.0.1 parent " + std::to_string(parentPort) +
            " 0 no-query no-digest default login=" + user + ":" + password + "\n";
    text += "never_direct allow all\n";
    text += "max_filedescriptors " + std::to_string(maxDescriptors) + "\n";
    test::writeFile(config, text);
    process_ = std::make_unique<test::ChildProcess>(
        "squid", std::vector<std::string>{"-N", "-f", config},
        test::ChildProcess::Options{directory_ + "/stdout.log", directory_ + "/stdout.log", false});
    if (!test::waitUntilAccepting(port_, std::chrono::seconds(20))) {
        throw std::runtime_error("squid did not start: " + test::readFile(directory_ + "/cache.log"));
    }
}

SquidProcess::~SquidProcess() {
    // The child is ended before its folder is removed.
    process_.reset();
    std::error_code ec;
    std::filesystem::remove_all(directory_, ec);
}

}  // namespace vlx::bench
