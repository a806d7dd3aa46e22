#include "app/model/UpdaterCheck.h"

#include <QCoreApplication>

namespace vlx {

namespace {

Updater::Platform shellPlatform() {
    Updater::Platform platform;
    platform.exitApplication = [] { QCoreApplication::quit(); };
    return platform;
}

}  // namespace

UpdaterCheck::UpdaterCheck(std::shared_ptr<ILogger> logger, std::function<void(double)> onProgress)
    : updater_(std::move(logger), installWatch_, std::nullopt, std::move(onProgress), shellPlatform()) {}

UpdateCheckResult UpdaterCheck::checkForUpdates(bool autoInstall) {
    updater_.checkForUpdates(autoInstall);
    using Outcome = UpdateCheckResult::Outcome;
    if (installWatch_->installed) return {Outcome::installing, ""};
    if (installWatch_->failed) return {Outcome::failed, updater_.lastFailure()};
    if (installWatch_->required) return {Outcome::available, ""};
    return {Outcome::upToDate, ""};
}

}  // namespace vlx
