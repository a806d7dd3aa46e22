#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/ILogger.h"
#include "core/IMainQueue.h"
#include "net/IHttpClient.h"
#include "platform/IAppBundle.h"
#include "platform/IProcessRunner.h"
#include "platform/IWorkspace.h"
#include "update/IUpdaterCallback.h"
#include "update/PrivateTempFolder.h"

namespace vlx {

// Finds, fetches, verifies and installs a newer build of the application. One object
// serves one check.
class Updater {
public:
    // How this copy of the application receives new builds.
    class DistributionChannel {
    public:
        // Installed from the application store, which delivers updates itself.
        static DistributionChannel appStore(std::optional<std::string> appStoreURL);
        // Any other copy: updates come as a zip archive from the update service.
        static DistributionChannel directArchive();

        bool isAppStore() const { return appStore_; }
        // The store page carried by the appStore case.
        const std::optional<std::string>& appStoreURL() const { return appStoreURL_; }
        // "appStore" or "directArchive", whatever the store page.
        std::string description() const { return appStore_ ? "appStore" : "directArchive"; }

    private:
        DistributionChannel(bool appStore, std::optional<std::string> url)
            : appStore_(appStore), appStoreURL_(std::move(url)) {}
        bool appStore_;
        std::optional<std::string> appStoreURL_;
    };

    // What the updater needs of the system; an empty member gets the production part.
    struct Platform {
        std::shared_ptr<IHttpClient> httpClient;                  // CurlHttpClient
        std::shared_ptr<platform::IAppBundle> appBundle;          // AppDirectoryBundle::main()
        std::shared_ptr<platform::IProcessRunner> processRunner;  // PosixProcessRunner
        std::shared_ptr<platform::IWorkspace> workspace;          // XdgWorkspace
        std::shared_ptr<IMainQueue> mainQueue;                    // MainQueue::get()
        // Ends the application after a successful install; runs on the main queue. The
        // default exits the process; the shell puts its own orderly shutdown here.
        std::function<void()> exitApplication;
        // A request fails when no byte moves for this long.
        std::chrono::milliseconds requestTimeout{std::chrono::seconds(60)};
    };

    // The update service's address.
    static const std::string& updateEndpoint();

    // Takes the logger from the service container, which must be set. Without a channel
    // the running copy's own is used: the store's when its receipt file exists.
    Updater(std::shared_ptr<IUpdaterCallback> callback, std::optional<DistributionChannel> distributionChannel,
            std::function<void(double)> onProgress);
    Updater(std::shared_ptr<IUpdaterCallback> callback, std::optional<DistributionChannel> distributionChannel,
            std::function<void(double)> onProgress, Platform platform);

    // Asks the update service for the newest build and, on the direct channel with
    // autoInstall, downloads, verifies and installs it and ends the application. Blocks
    // until the check has ended (run it on a worker); never throws. Download progress is
    // reported on the main thread and waited for, so the main thread must not wait for this.
    void checkForUpdates(bool autoInstall = false);

    // Build number of the running copy ("CFBundleVersion"; 1 when unreadable).
    std::int64_t currentBuildNumber() const { return currentBuildNumber_; }

private:
    friend struct UpdaterProbe;  // tests reach the steps one by one

    static DistributionChannel resolveDistributionChannel(const platform::IAppBundle& bundle);
    static std::optional<std::string> appStoreURL(const platform::IAppBundle& bundle);
    static std::optional<std::string> appStoreProductId(const platform::IAppBundle& bundle);

    // Streams the archive to destination, checks its sum and installs it.
    void downloadUpdate(const std::string& destination);
    // Leaves the current work folder on disk: the script or the user now needs it.
    void keepWorkFolder();
    // SHA-256 of a file as 64 lower-case hexadecimal digits; throws VlxException.
    static std::string getFileHash(const std::string& fileURL);
    std::string distributionChannelDescription() const { return distributionChannel_.description(); }
    void openAppStore(const std::optional<std::string>& url);

    // Unpacks and checks the archive, stages its bundle beside the running one and starts
    // the replacing script. Throws VlxException; the running installation is untouched then.
    void installDownloadedUpdate(const std::string& archivePath);
    void launchUpdaterScript(const std::string& currentAppPath, const std::string& stagedAppPath,
                             const std::string& targetAppPath, const std::string& workFolder);
    // Refuses archives whose entries could land outside the folder they are unpacked into.
    void checkArchiveEntries(const std::string& archivePath);
    void unzipArchive(const std::string& archivePath, const std::string& destination);
    static std::optional<std::string> firstAppBundle(const std::string& folder);
    // Ends the application half a second from now; the script starts the new build.
    void relaunchApp();

    // The script that swaps the bundles; paths reach it only as arguments.
    static const std::string& updaterScriptText();

    // Runs work on the main thread and waits for it.
    void onMainThread(const std::function<void()>& work);
    void reportFailure();

    const std::shared_ptr<ILogger> logger_;
    const Platform platform_;
    const std::shared_ptr<IUpdaterCallback> callback_;
    const DistributionChannel distributionChannel_;
    const std::function<void(double)> onProgress_;
    const std::int64_t currentBuildNumber_;
    std::int64_t latestVersion_;
    std::string downloadUrl_;
    std::string expectedHash_;
    // The unpacked new bundle was shown to the user, so its folder must stay.
    bool revealedNewBundle_ = false;
    // The private folder of the download under way, when checkForUpdates made one.
    PrivateTempFolder* workFolder_ = nullptr;
};

} // namespace vlx
