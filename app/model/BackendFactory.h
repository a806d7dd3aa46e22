#pragma once

#include <functional>
#include <memory>

#include "app/model/IConnectionManager.h"
#include "app/model/IUpdateChecker.h"
#include "app/notifications/NotificationHelper.h"
#include "app/notifications/TrayMessageNotificationCenter.h"
#include "connection/IUICallbacks.h"
#include "core/IFileManager.h"
#include "core/ILocalizer.h"
#include "core/ILogger.h"
#include "settings/VlxSettings.h"
#include "system/ISystemSettingsManager.h"

namespace vlx {

// Makes the back-end objects the view model builds, one call per construction step.
// The core services and the notifications are the real ones; the connection manager,
// the system-settings manager and the updater come from a subclass, so tests can put
// doubles in their place.
class BackendFactory {
public:
    virtual ~BackendFactory() = default;

    virtual std::shared_ptr<IFileManager> makeFileManager();
    virtual std::shared_ptr<ILocalizer> makeLocalizer();
    virtual std::shared_ptr<ILogger> makeLogger(std::shared_ptr<IFileManager> fileManager);
    virtual std::shared_ptr<VlxSettings> loadSettings();
    // Freedesktop notifications falling back to the tray item's messages.
    virtual std::shared_ptr<NotificationHelper> makeNotificationHelper();

    // Called once: the connection and the view model share it.
    virtual std::shared_ptr<ISystemSettingsManager> makeSystemSettingsManager(std::shared_ptr<ILogger> logger,
                                                                              std::shared_ptr<ILocalizer> localizer) = 0;
    // Reads the service container, which the view model has set by then.
    virtual std::shared_ptr<IConnectionManager> makeConnectionManager(std::shared_ptr<IUICallbacks> uiCallbacks) = 0;
    // The menu's update check, reporting download progress.
    virtual std::shared_ptr<IUpdateChecker> makeUpdater(std::function<void(double)> onProgress);
    // The start-up check, whose progress the splash shows; called on a worker thread. None
    // ends the check at once.
    virtual std::shared_ptr<IUpdateChecker> makeStartupUpdater(std::function<void(double)> onProgress);

    // Where fallback notifications go: the delegate hands it the tray item.
    std::shared_ptr<TrayMessageNotificationCenter> trayMessageCenter() const { return trayMessageCenter_; }

private:
    std::shared_ptr<TrayMessageNotificationCenter> trayMessageCenter_ =
        std::make_shared<TrayMessageNotificationCenter>();
};

}  // namespace vlx
