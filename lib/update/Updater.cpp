#include "update/Updater.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <thread>

#include <unistd.h>

#include "core/AppVersion.h"
#include "core/Error.h"
#include "core/LogValue.h"
#include "core/TaskExecutor.h"
#include "net/CurlHttpClient.h"
#include "platform/session/AppDirectoryBundle.h"
#include "platform/process/PosixProcessRunner.h"
#include "platform/session/HandoverMarker.h"
#include "platform/session/InstanceLock.h"
#include "platform/session/XdgWorkspace.h"
#include "update/FileHash.h"
#include "update/UpdateCheck.h"
#include "update/UnpackedSizeLimit.h"
#include "update/UpdateInstaller.h"
#include "update/UpdatePaths.h"
#include "update/UpdateTrial.h"
#include "update/UpdateWorkFolders.h"

namespace vlx {

namespace {

constexpr std::uint64_t kChunkSize = 65536;
constexpr auto kExitDelay = std::chrono::milliseconds(500);

// What a build taken back did, in the log's words.
std::string whatItDid(FailedUpdateNote::Cause cause) {
    switch (cause) {
        case FailedUpdateNote::Cause::crashed:
            return "crashed in its first minute";
        case FailedUpdateNote::Cause::frozen:
            return "stopped answering in its first minute";
        case FailedUpdateNote::Cause::notStarted:
            break;
    }
    return "did not start";
}

Updater::Platform withDefaults(Updater::Platform platform) {
    if (!platform.httpClient) platform.httpClient = std::make_shared<CurlHttpClient>();
    if (!platform.appBundle) platform.appBundle = platform::AppDirectoryBundle::main();
    if (!platform.processRunner) platform.processRunner = std::make_shared<platform::PosixProcessRunner>();
    if (!platform.workspace) platform.workspace = std::make_shared<platform::XdgWorkspace>(platform.processRunner);
    if (!platform.mainQueue) platform.mainQueue = MainQueue::get();
    if (!platform.exitApplication) platform.exitApplication = [] { std::exit(0); };
    if (!platform.failedUpdateNote) {
        platform.failedUpdateNote = FailedUpdateNote::forThisRun(
            FailedUpdateNote::pathFor(platform::InstanceLock::pathFor(*platform.appBundle)));
    }
    return platform;
}

}  // namespace

const std::string& Updater::updateEndpoint() { return UpdateCheck::updateEndpoint(); }

Updater::Updater(std::shared_ptr<ILogger> logger, std::shared_ptr<IUpdaterCallback> callback,
                 std::optional<DistributionChannel> distributionChannel, std::function<void(double)> onProgress)
    : Updater(std::move(logger), std::move(callback), std::move(distributionChannel), std::move(onProgress),
              Platform{}) {}

Updater::Updater(std::shared_ptr<ILogger> logger, std::shared_ptr<IUpdaterCallback> callback,
                 std::optional<DistributionChannel> distributionChannel, std::function<void(double)> onProgress,
                 Platform platform)
    : logger_(std::move(logger)),
      platform_(withDefaults(std::move(platform))),
      callback_(std::move(callback)),
      distributionChannel_(distributionChannel ? *distributionChannel
                                               : DistributionChannel::resolve(*platform_.appBundle)),
      onProgress_(std::move(onProgress)),
      currentBuildNumber_(AppVersion::buildNumber(*platform_.appBundle)),
      latestVersion_(currentBuildNumber_) {}

void Updater::reportFailure(const std::string& reason) {
    logger_->logMessage(reason);
    lastFailure_ = reason;
    if (callback_) callback_->onUpdateFailed();
}

void Updater::onMainThread(const std::function<void()>& work) {
    if (platform_.mainQueue->isMainThread()) {
        work();
        return;
    }
    std::promise<void> done;
    auto finished = done.get_future();
    platform_.mainQueue->post([&work, &done, logger = logger_] {
        // A failing progress sink must not leave the download waiting for ever.
        try {
            work();
        } catch (const std::exception& e) {
            logger->logMessage("Download progress report failed: " + logValue::oneLine(e.what()));
        } catch (...) {
            logger->logMessage("Download progress report failed: unknown exception");
        }
        done.set_value();
    });
    finished.wait();
}

std::optional<std::string> Updater::storePage() const {
    return distributionChannel_.appStoreURL() ? distributionChannel_.appStoreURL()
                                              : DistributionChannel::appStoreURL(*platform_.appBundle);
}

void Updater::reportTakenBackUpdate() {
    const auto failed = platform_.failedUpdateNote->take();
    // A note naming this very build is not about it: it runs.
    if (!failed || failed->build == currentBuildNumber_) return;
    takenBack_ = failed;
    logger_->logMessage("Update failed: build " + (failed->build >= 0 ? std::to_string(failed->build) : "?") + " " +
                        whatItDid(failed->cause) + ", so build " + std::to_string(currentBuildNumber_) +
                        " was put back");
}

void Updater::checkForUpdates(bool autoInstall) {
    reportTakenBackUpdate();
    const auto answer = UpdateCheck::ask(*platform_.httpClient, platform_.requestTimeout, platform_.lowSpeedTime);
    if (!answer.offer) {
        reportFailure(answer.failure);
        return;
    }
    latestVersion_ = answer.offer->latestVersion;
    downloadUrl_ = answer.offer->downloadUrl;
    expectedHash_ = answer.offer->expectedHash;

    if (currentBuildNumber_ >= latestVersion_) {
        logger_->logMessage("Build version is up-to-date. Current: " + std::to_string(currentBuildNumber_) +
                            ", target: " + std::to_string(latestVersion_));
        if (callback_) callback_->onUpToDate();
        return;
    }

    if (const auto cause = platform_.failedUpdateNote->refuses(latestVersion_)) {
        // Installing it again would end this build for one that failed its trial.
        refusedOffer_ = FailedUpdateNote::TakenBack{latestVersion_, *cause};
        reportFailure("Build " + std::to_string(latestVersion_) + " is not installed again: it " + whatItDid(*cause) +
                      " when it was installed");
        return;
    }

    logger_->logMessage("Update is required from v" + std::to_string(currentBuildNumber_) + " to v" +
                        std::to_string(latestVersion_) + " [" + distributionChannelDescription() + "]");
    if (callback_) callback_->onUpdateRequired();

    if (distributionChannel_.isAppStore()) {
        // The store delivers the build; the check itself opens nothing.
        if (callback_) callback_->onAppStoreUpdateAvailable(storePage());
        return;
    }
    if (!autoInstall) return;
    if (const auto reason = installBlocked()) {
        logger_->logMessage("Update to build " + std::to_string(latestVersion_) + " waits: " + *reason);
        return;
    }

    // The archive and everything unpacked from it stay in a folder no other user can
    // enter or replace files in.
    std::unique_ptr<PrivateTempFolder> work;
    try {
        work = std::make_unique<PrivateTempFolder>(std::string(UpdateWorkFolders::prefix));
    } catch (const VlxException& e) {
        reportFailure("Download failed: " + e.error().localizedDescription());
        return;
    }
    std::string destination = work->path() + "/vlx-update-" + std::to_string(latestVersion_) + ".zip";
    workFolder_ = work.get();
    downloadUpdate(destination);
    workFolder_ = nullptr;
}

std::optional<std::string> Updater::installBlocked() const {
    const std::string bundle = platform_.appBundle->bundlePath();
    if (std::filesystem::path(bundle).filename() != "vantrel.app") {
        return "this copy runs from " + bundle + ", not from an installed vantrel.app";
    }
    // Only a live script (or the launcher settling) holds it: one left unheld was settled
    // at start-up as far as it could be, and blocks nothing.
    if (UpdateTrial::inspect(bundle) == UpdateTrial::State::held) {
        return "an update is still being tried (" + UpdatePaths::parentFolder(bundle) + "/" +
               std::string(UpdatePaths::trialFileName) + ")";
    }
    return std::nullopt;
}

void Updater::keepWorkFolder() {
    if (workFolder_) workFolder_->release();
}

void Updater::downloadUpdate(const std::string& destination) {
    if (distributionChannel_.isAppStore()) {
        logger_->logMessage("App Store build detected; opening App Store for update");
        auto page = storePage();
        if (callback_) callback_->onAppStoreUpdateAvailable(page);
        openAppStore(page);
        return;
    }
    if (!fetchArchive(destination) || !verifyAndInstall(destination)) return;
    // The updater script removes the work folder once the new build is in place; it is
    // released before the application is told to end, which removes the folders still held.
    keepWorkFolder();
    // As the install script does: this copy, quitting connected, leaves word for the build
    // started next, which then connects again.
    const platform::HandoverMarker handover(
        platform::HandoverMarker::pathBesideLock(platform::InstanceLock::pathFor(*platform_.appBundle)));
    if (!handover.ask(::getpid())) logger_->logMessage("Cannot leave word for the new build at " + handover.path());
    logger_->logMessage("Update installed successfully. Restarting...");
    if (callback_) callback_->onUpdateInstalled();
    relaunchApp();
}

bool Updater::fetchArchive(const std::string& destination) {
    std::error_code ignored;
    std::filesystem::remove(destination, ignored);
    logger_->logMessage("Downloading update from " + logValue::address(downloadUrl_) + "...");

    // Only web addresses: the client would otherwise read local files or other protocols.
    if (downloadUrl_.rfind("https://", 0) != 0 && downloadUrl_.rfind("http://", 0) != 0) {
        reportFailure("Download failed: not an http(s) address: " + logValue::address(downloadUrl_));
        return false;
    }

    HttpRequest request;
    request.url = downloadUrl_;
    request.headers["User-Agent"] = AppVersion::userAgent();
    request.idleTimeout = platform_.requestTimeout;
    request.lowSpeedTime = platform_.lowSpeedTime;
    request.downloadPath = destination;
    // The archive may not fill the disk: it is refused once it outgrows the folder's free
    // space, and at once when its announced length does.
    const std::string folder = UpdatePaths::parentFolder(destination);
    const auto freeBytes = UnpackedSizeLimit::freeBytes(folder);
    if (!freeBytes) {
        reportFailure("Download failed: cannot read the free space of " + folder + ": " + std::strerror(errno));
        return false;
    }
    request.maxBodyBytes = std::min(maxArchiveBytes, *freeBytes);
    std::uint64_t chunksReported = 0;
    request.onProgress = [this, &chunksReported](std::uint64_t received, std::optional<std::uint64_t> total) {
        const std::int64_t expected = total ? static_cast<std::int64_t>(*total) : -1;
        // One report per full 64 KiB chunk, however the bytes arrive.
        while ((chunksReported + 1) * kChunkSize <= received) {
            ++chunksReported;
            if (expected <= 0 || (!onProgress_ && !callback_)) continue;
            const auto receivedSoFar = static_cast<std::int64_t>(chunksReported * kChunkSize);
            const double progress = static_cast<double>(receivedSoFar) / static_cast<double>(expected);
            onMainThread([this, progress, receivedSoFar, expected] {
                if (onProgress_) onProgress_(progress);
                if (callback_) callback_->onDownloadProgress(receivedSoFar, expected);
            });
        }
    };
    HttpResponse response = platform_.httpClient->get(request);
    if (!response.completed && response.tooLarge && *request.maxBodyBytes < maxArchiveBytes) {
        reportFailure("Download failed: " + std::string(std::strerror(ENOSPC)) + ": the archive does not fit in the " +
                      std::to_string(*request.maxBodyBytes) + " bytes free in " + folder);
        return false;
    }
    if (!response.completed) {
        // A transfer that ends before its announced length lands here too.
        reportFailure("Download failed: " + logValue::oneLine(response.error));
        return false;
    }
    if (onProgress_) onMainThread([this] { onProgress_(1.0); });
    logger_->logMessage("Update downloaded successfully");
    if (callback_) callback_->onDownloadFinished();
    return true;
}

bool Updater::verifyAndInstall(const std::string& archivePath) {
    std::string sum;
    try {
        sum = FileHash::sha256(archivePath);
    } catch (const VlxException& e) {
        reportFailure("Download failed: " + e.error().localizedDescription());
        return false;
    }
    if (sum != expectedHash_) {
        reportFailure("Wrong SHA256 checksum, got " + sum + ", expected: " + logValue::oneLine(expectedHash_));
        return false;
    }

    logger_->logMessage("Checksum verified. Installing update...");
    UpdateInstaller installer(logger_, platform_.appBundle, platform_.processRunner, platform_.workspace,
                              platform_.proofTiming);
    try {
        installer.installDownloadedUpdate(archivePath, latestVersion_);
    } catch (const VlxException& e) {
        reportFailure("Install failed: " + logValue::oneLine(e.error().localizedDescription()));
        // The refused build-folder update stays unpacked, shown in the file manager. Decided
        // by what happened, never by the error's code: unzip's exit statuses share numbers
        // with the installer's own codes.
        if (installer.revealedNewBundle()) keepWorkFolder();
        return false;
    } catch (const std::exception& e) {
        reportFailure("Install failed: " + logValue::oneLine(Error::fromException(e).localizedDescription()));
        return false;
    }
    return true;
}

void Updater::openAppStore(const std::optional<std::string>& url) {
    if (!url) {
        reportFailure("App Store URL is missing; cannot open store page");
        return;
    }
    platform_.mainQueue->post([workspace = platform_.workspace, page = *url] { workspace->open(page); });
}

void Updater::relaunchApp() {
    // The script starts the new build once this process has ended; starting anything
    // here would run the old build again.
    TaskExecutor::shared().detach(TaskExecutor::Priority::userInitiated,
                                  [queue = platform_.mainQueue, exitApplication = platform_.exitApplication] {
                                      std::this_thread::sleep_for(kExitDelay);
                                      queue->post(exitApplication);
                                  });
}

}  // namespace vlx
