/*
 * Wraps Updater and reads how a check ended from the InstallWatch flags, which the updater sets
 * through its callbacks, turning them into one UpdateCheckResult.
 */
#include "app/model/UpdaterCheck.h"

#include <QCoreApplication>

namespace vlx {

namespace {

Updater::Platform shellPlatform(Updater::Platform platform) {
    // Without an exit hook, an install ends the application by quitting the Qt event loop.
    if (!platform.exitApplication) platform.exitApplication = [] { QCoreApplication::quit(); };
    return platform;
}

}  // namespace

UpdaterCheck::UpdaterCheck(std::shared_ptr<ILogger> logger, std::function<void(double)> onProgress,
                           Updater::Platform platform)
    : updater_(std::move(logger), installWatch_, std::nullopt, std::move(onProgress),
               shellPlatform(std::move(platform))) {}

UpdateCheckResult UpdaterCheck::checkForUpdates(bool autoInstall) {
    updater_.checkForUpdates(autoInstall);
    using Outcome = UpdateCheckResult::Outcome;
    UpdateCheckResult result;
    result.takenBack = updater_.takenBack();
    // Precedence runs installed, then refused, then failed, then required; with none of these, the
    // result stays upToDate.
    if (installWatch_->installed) {
        result.outcome = Outcome::installing;
    } else if (const auto refused = updater_.refusedOffer()) {
        result.outcome = Outcome::refused;
        result.refused = *refused;
    } else if (installWatch_->failed) {
        result.outcome = Outcome::failed;
        result.reason = updater_.lastFailure();
    } else if (installWatch_->required) {
        result.outcome = Outcome::available;
    }
    return result;
}

}  // namespace vlx
