/*
 * Builds the production back end: a system settings manager whose per-user authorization services
 * report desktop failures to the given logger, and a connection manager whose VantrelManager takes
 * its services from the component module.
 */
#include "app/shell/ProductionBackendFactory.h"

#include "app/shell/VantrelManagerConnection.h"
#include "di/VlxComponent.h"
#include "implementations/SystemSettingsManager.h"
#include "platform/desktopproxy/PerUserAuthorizationServices.h"

namespace vlx {

std::shared_ptr<ISystemSettingsManager> ProductionBackendFactory::makeSystemSettingsManager(
    std::shared_ptr<ILogger> logger, std::shared_ptr<ILocalizer> localizer) {
    // The desktops' own failures (a missing KDE tool, say) reach the log.
    SystemSettingsManager::PlatformParts parts;
    // The sink copies the logger pointer, so it still holds the logger after the logger is moved
    // into the manager below.
    parts.authorization = std::make_shared<AuthorizationHelper>(std::make_shared<platform::PerUserAuthorizationServices>(
        [sink = logger](const std::string& line) { sink->logMessage(line); }));
    return std::make_shared<SystemSettingsManager>(std::move(logger), std::move(localizer), nullptr, std::move(parts));
}

std::shared_ptr<IConnectionManager> ProductionBackendFactory::makeConnectionManager(
    std::shared_ptr<IUICallbacks> uiCallbacks) {
    // Logger, localizer and settings manager come from the module, not from
    // makeSystemSettingsManager's arguments.
    const auto services = VlxComponent::vlxModule();
    return std::make_shared<VantrelManagerConnection>(
        std::move(uiCallbacks),
        VantrelManager::Services{services->logger(), services->localizer(), services->systemSettingsManager()});
}

}  // namespace vlx
