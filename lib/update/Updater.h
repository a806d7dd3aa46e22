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
#include "update/DistributionChannel.h"
#include "update/FailedUpdateNote.h"
#include "update/IUpdaterCallback.h"
#include "update/PrivateTempFolder.h"
#include "update/UpdaterScript.h"

namespace vlx {

// Finds, fetches, verifies and installs a newer build of the application. One object
// serves one check.
class Updater {
public:
    using DistributionChannel = vlx::DistributionChannel;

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
        // A request fails when no byte moves for this long; the update check's request
        // also when it takes longer than this as a whole.
        std::chrono::milliseconds requestTimeout{std::chrono::seconds(60)};
        // A request fails when under 1 KiB a second arrives over this long.
        std::chrono::milliseconds lowSpeedTime{std::chrono::seconds(30)};
        // What the updater script noted about a build it took back;
        // FailedUpdateNote::forThisRun beside the bundle's instance lock.
        std::shared_ptr<FailedUpdateNote> failedUpdateNote;
        // How long an installed build has to prove itself before the previous one returns.
        UpdaterScript::Timing proofTiming;
    };

    // The most an update archive may weigh, whatever the free space.
    static constexpr std::uint64_t maxArchiveBytes = std::uint64_t{512} << 20;

    // The update service's address.
    static const std::string& updateEndpoint();

    // Without a channel the running copy's own is used: the store's when its receipt file
    // exists.
    Updater(std::shared_ptr<ILogger> logger, std::shared_ptr<IUpdaterCallback> callback,
            std::optional<DistributionChannel> distributionChannel, std::function<void(double)> onProgress);
    Updater(std::shared_ptr<ILogger> logger, std::shared_ptr<IUpdaterCallback> callback,
            std::optional<DistributionChannel> distributionChannel, std::function<void(double)> onProgress,
            Platform platform);

    // Asks the update service for the newest build and, on the direct channel with
    // autoInstall, downloads, verifies and installs it and ends the application. Blocks
    // until the check has ended (run it on a worker); never throws. Download progress is
    // reported on the main thread and waited for, so the main thread must not wait for this.
    void checkForUpdates(bool autoInstall = false);

    // On the store channel opens the store page; otherwise streams the offered archive to
    // destination, checks its sum, installs it and ends the application. Never throws;
    // every outcome is a log line and a report.
    void downloadUpdate(const std::string& destination);

    // Build number of the running copy ("CFBundleVersion"; 1 when unreadable).
    std::int64_t currentBuildNumber() const { return currentBuildNumber_; }
    // What the last check's reply offered: its "targetBuild", "downloadUrl" and "shasum";
    // the running build and empty texts before a reply was read.
    std::int64_t latestVersion() const { return latestVersion_; }
    const std::string& downloadUrl() const { return downloadUrl_; }
    const std::string& expectedHash() const { return expectedHash_; }
    // The log line of the last failure of a check, a download or an install; "" when none.
    const std::string& lastFailure() const { return lastFailure_; }
    // Set by the check that found the note of an update whose new build failed its trial
    // and was replaced by this one again: that build (-1 when the note does not say), and why.
    std::optional<FailedUpdateNote::TakenBack> takenBack() const { return takenBack_; }
    // Set by a check whose offer was a build taken back earlier, so this build stays: that
    // build, and why it was taken back.
    std::optional<FailedUpdateNote::TakenBack> refusedOffer() const { return refusedOffer_; }
    // "appStore" or "directArchive": how this copy is updated.
    std::string distributionChannelDescription() const { return distributionChannel_.description(); }

private:
    // Why this copy may not install an update now: it does not run from an installed
    // vantrel.app (a bundle an update set aside), or a live script or launcher holds a
    // trial beside it (its own or another's; the next start after it settles checks
    // again). None when it may.
    std::optional<std::string> installBlocked() const;
    // Leaves the current work folder on disk: the script or the user now needs it.
    void keepWorkFolder();
    void openAppStore(const std::optional<std::string>& url);
    // The store page: the channel's own, else the one the bundle names.
    std::optional<std::string> storePage() const;
    // Downloads the offered archive to destination, reporting progress; false (logged and
    // reported) when it failed.
    bool fetchArchive(const std::string& destination);
    // Checks the downloaded archive's sum and installs it; false (logged and reported) when
    // either failed.
    bool verifyAndInstall(const std::string& archivePath);
    // Reports, once per run, an update the script had to take back.
    void reportTakenBackUpdate();
    // Ends the application half a second from now; the script starts the new build.
    void relaunchApp();

    // Runs work on the main thread and waits for it.
    void onMainThread(const std::function<void()>& work);
    // Logs the reason, keeps it for lastFailure() and tells the callback.
    void reportFailure(const std::string& reason);

    const std::shared_ptr<ILogger> logger_;
    const Platform platform_;
    const std::shared_ptr<IUpdaterCallback> callback_;
    const DistributionChannel distributionChannel_;
    const std::function<void(double)> onProgress_;
    const std::int64_t currentBuildNumber_;
    std::int64_t latestVersion_;
    std::string downloadUrl_;
    std::string expectedHash_;
    std::string lastFailure_;
    std::optional<FailedUpdateNote::TakenBack> takenBack_;
    std::optional<FailedUpdateNote::TakenBack> refusedOffer_;
    // The private folder of the download under way, when checkForUpdates made one.
    PrivateTempFolder* workFolder_ = nullptr;
};

}  // namespace vlx
