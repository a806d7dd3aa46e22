/*
 * Default steps for the core services, each making a fresh object. Every notification helper
 * shares the factory's single tray message center. Both updater makers read the logger from
 * VlxComponent's module, which must be set before they are called.
 */
#include "app/model/BackendFactory.h"

#include "app/model/UpdaterCheck.h"
#include "app/notifications/FreedesktopNotificationCenter.h"
#include "core/FileLogger.h"
#include "di/VlxComponent.h"
#include "implementations/DefaultFileManager.h"
#include "implementations/DefaultLocalizer.h"

namespace vlx {

std::shared_ptr<IFileManager> BackendFactory::makeFileManager() { return std::make_shared<DefaultFileManager>(); }

std::shared_ptr<ILocalizer> BackendFactory::makeLocalizer() { return std::make_shared<DefaultLocalizer>(); }

std::shared_ptr<ILogger> BackendFactory::makeLogger(std::shared_ptr<IFileManager> fileManager) {
    return std::make_shared<FileLogger>(std::move(fileManager));
}

std::shared_ptr<VlxSettings> BackendFactory::loadSettings() { return VlxSettings::load(); }

std::shared_ptr<NotificationHelper> BackendFactory::makeNotificationHelper() {
    return std::make_shared<NotificationHelper>(std::make_shared<FreedesktopNotificationCenter>(), trayMessageCenter_);
}

std::shared_ptr<IUpdateChecker> BackendFactory::makeUpdater(std::function<void(double)> onProgress) {
    return std::make_shared<UpdaterCheck>(VlxComponent::vlxModule()->logger(), std::move(onProgress));
}

// Builds the same object as makeUpdater; a subclass may override either one alone.
std::shared_ptr<IUpdateChecker> BackendFactory::makeStartupUpdater(std::function<void(double)> onProgress) {
    return std::make_shared<UpdaterCheck>(VlxComponent::vlxModule()->logger(), std::move(onProgress));
}

}  // namespace vlx
