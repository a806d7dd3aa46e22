#include "SquidProcess.h"

#include <filesystem>
#include <stdexcept>

#include <stdlib.h>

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
    test::writeFile(config, "http_port 127.0.0.1:" + std::to_string(port_) +
                                "\n"
                                "visible_hostname vlx-bench\n"
                                "pid_filename none\n"
                                "cache deny all\n"
                                "cache_mem 0 MB\n"
                                "access_log none\n"
                                "cache_store_log none\n"
                                "cache_log " +
                                directory_ +
                                "/cache.log\n"
                                "coredump_dir " +
                                directory_ +
                                "\n"
                                "pinger_enable off\n"
                                "http_access allow localhost\n"
                                "http_access deny all\n"
                                "cache_peer 127.0.0.1 parent " +
                                std::to_string(parentPort) + " 0 no-query no-digest default login=" + user + ":" +
                                password +
                                "\n"
                                "never_direct allow all\n"
                                "max_filedescriptors " +
                                std::to_string(maxDescriptors) +
                                "\n"
                                "shutdown_lifetime 0 seconds\n");
    process_ = std::make_unique<test::ChildProcess>(
        "squid", std::vector<std::string>{"-N", "-f", config},
        test::ChildProcess::Options{directory_ + "/stdout.log", directory_ + "/stdout.log", false});
    if (!test::waitUntilAccepting(port_, std::chrono::seconds(20))) {
        throw std::runtime_error("squid did not start: " + test::readFile(directory_ + "/cache.log"));
    }
}

SquidProcess::~SquidProcess() {
    process_.reset();
    std::error_code ec;
    std::filesystem::remove_all(directory_, ec);
}

}  // namespace vlx::bench
