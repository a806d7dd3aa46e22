#pragma once

#include <memory>

#include "app/model/BackendFactory.h"

namespace vlx {

// The real back end: the connection manager and the desktop's system settings.
class ProductionBackendFactory : public BackendFactory {
public:
    std::shared_ptr<ISystemSettingsManager> makeSystemSettingsManager(std::shared_ptr<ILogger> logger,
                                                                      std::shared_ptr<ILocalizer> localizer) override;
    std::shared_ptr<IConnectionManager> makeConnectionManager(std::shared_ptr<IUICallbacks> uiCallbacks) override;
};

}  // namespace vlx
