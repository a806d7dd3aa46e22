/*
 * Supplies the production objects for the factory's abstract steps: each call makes a new
 * connection manager or system-settings manager and moves the shared services into it.
 */
#include "app/ProductionBackendFactory.h"

#include "app/VantrelManagerConnection.h"
#include "implementations/SystemSettingsManager.h"

namespace vlx {

std::shared_ptr<ISystemSettingsManager> ProductionBackendFactory::makeSystemSettingsManager(
    std::shared_ptr<ILogger> logger, std::shared_ptr<ILocalizer> localizer, std::shared_ptr<IUICallbacks> uiCallbacks) {
    return std::make_shared<SystemSettingsManager>(std::move(logger), std::move(localizer), std::move(uiCallbacks));
}

std::shared_ptr<IConnectionManager> ProductionBackendFactory::makeConnectionManager(
    std::shared_ptr<IUICallbacks> uiCallbacks) {
    return std::make_shared<VantrelManagerConnection>(std::move(uiCallbacks));
}

} // namespace vlx
