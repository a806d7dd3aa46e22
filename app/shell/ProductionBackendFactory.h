#pragma once

#include <memory>

#include "app/model/BackendFactory.h"
#include "system/AuthorizationHelper.h"

namespace vlx {

// The real back end: the connection manager and the desktop's system settings.
class ProductionBackendFactory : public BackendFactory {
public:
    std::shared_ptr<ISystemSettingsManager> makeSystemSettingsManager(
        std::shared_ptr<ILogger> logger, std::shared_ptr<ILocalizer> localizer,
        std::shared_ptr<IUICallbacks> uiCallbacks) override;
    std::shared_ptr<IConnectionManager> makeConnectionManager(std::shared_ptr<IUICallbacks> uiCallbacks) override;

private:
    // One for every manager, made with the first manager's logger, so that the desktops'
    // own failures (a missing KDE tool, say) reach the log.
    std::shared_ptr<AuthorizationHelper> authorization_;
};

}  // namespace vlx
