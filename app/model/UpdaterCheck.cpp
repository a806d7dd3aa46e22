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

bool UpdaterCheck::checkForUpdates(bool autoInstall) {
    updater_.checkForUpdates(autoInstall);
    return installWatch_->installed;
}

}  // namespace vlx
