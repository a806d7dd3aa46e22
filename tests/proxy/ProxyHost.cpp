// Runs the local proxy until SIGTERM or SIGINT, writing its log lines to stdout.
// Usage: vlx_proxy_host <port> <remote port> <user> <password> [<descriptor limit>]
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <pthread.h>
#include <sys/resource.h>

#include "core/Error.h"
#include "core/ILogger.h"
#include "proxy/NioServer.h"

namespace {

class StdoutLogger : public vlx::ILogger {
public:
    std::string loadLogFile(int) override { return {}; }
    void logError(const vlx::Error& error) override { logMessage(error.localizedDescription()); }
    void logMessage(const std::string& message) override {
        std::printf("%s\n", message.c_str());
        std::fflush(stdout);
    }
    void openLogFile(const std::function<void(const std::string&)>&) override {}
    void setInterceptor(Interceptor) override {}
    std::optional<std::string> getLogFileURL() override { return std::nullopt; }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s <port> <remote port> <user> <password> [<descriptor limit>]\n", argv[0]);
        return 2;
    }
    if (argc > 5) {
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = std::strtoul(argv[5], nullptr, 10);
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 3;
    }
    // Blocked before the loop threads exist, so that only sigwait below receives them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    vlx::NioServer server(std::make_shared<StdoutLogger>());
    try {
        server.start(std::atoi(argv[1]), "127.0.0.1", std::atoi(argv[2]), argv[3], argv[4]);
    } catch (const vlx::VlxException&) {
        return 1;
    }
    int received = 0;
    sigwait(&signals, &received);
    server.stop();
    return 0;
}
