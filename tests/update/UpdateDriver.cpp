// Runs one update check with automatic install, as the application does at start-up,
// from inside whatever vantrel.app holds this program.
//
//   vantrel --connect-to HOST:PORT:ADDR:PORT... --ca FILE [--settle SECONDS]
//
// --settle: how long the new build must run without crashing once started (a minute).
//
// Exit status: 0 when the update was installed and the updater ended the process, 2 when
// the check ended without installing, 3 when nothing ended the process after an install.

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>

#include "core/FileLogger.h"
#include "implementations/DefaultFileManager.h"
#include "net/CurlHttpClient.h"
#include "update/Updater.h"

namespace {

// Remembers whether the update went as far as the relaunch.
class InstallWatcher : public vlx::IUpdaterCallback {
public:
    void onUpdateRequired() override {}
    void onDownloadProgress(std::int64_t, std::int64_t) override {}
    void onUpdateInstalled() override { installed = true; }
    void onUpToDate() override {}
    void onUpdateFailed() override {}
    void onDownloadFinished() override {}
    std::atomic<bool> installed{false};
};

}  // namespace

int main(int argc, char** argv) {
    vlx::CurlHttpClient::Options options;
    vlx::UpdaterScript::Timing proofTiming;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--connect-to") == 0) options.connectTo.emplace_back(argv[i + 1]);
        if (std::strcmp(argv[i], "--ca") == 0) options.caFile = argv[i + 1];
        if (std::strcmp(argv[i], "--settle") == 0) proofTiming.settleTime = std::chrono::seconds(std::atoi(argv[i + 1]));
    }

    // Like the local proxy's listening socket, and deliberately inheritable: the updater's
    // children must not receive it.
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener, 1);

    auto fileManager = std::make_shared<vlx::DefaultFileManager>();
    auto logger = std::make_shared<vlx::FileLogger>(fileManager);

    auto watcher = std::make_shared<InstallWatcher>();
    vlx::Updater::Platform platform;
    platform.httpClient = std::make_shared<vlx::CurlHttpClient>(options);
    platform.proofTiming = proofTiming;
    {
        vlx::Updater updater(logger, watcher, std::nullopt, nullptr, platform);
        updater.checkForUpdates(true);
    }
    if (!watcher->installed) return 2;
    // The updater ends the process from the main queue shortly.
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 3;
}
