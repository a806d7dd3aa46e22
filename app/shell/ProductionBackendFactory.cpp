#include "app/shell/ProductionBackendFactory.h"

#include "app/shell/VantrelManagerConnection.h"
#include "di/VlxComponent.h"
#include "implementations/SystemSettingsManager.h"
#include "platform/desktopproxy/PerUserAuthorizationServices.h"

namespace vlx {

std::shared_ptr<ISystemSettingsManager> ProductionBackendFactory::makeSystemSettingsManager(
    std::shared_ptr<ILogger> logger, std::shared_ptr<ILocalizer> localizer, std::shared_ptr<IUICallbacks> uiCallbacks) {
    if (!authorization_) {
        auto sink = logger ? logger : VlxComponent::vlxModule()->logger();
        authorization_ = std::make_shared<AuthorizationHelper>(std::make_shared<platform::PerUserAuthorizationServices>(
            [sink](const std::string& line) { sink->logMessage(line); }));
    }
    SystemSettingsManager::PlatformParts parts;
    parts.authorization = authorization_;
    return std::make_shared<SystemSettingsManager>(std::move(logger), std::move(localizer), std::move(uiCallbacks),
                                                   std::move(parts));
}

std::shared_ptr<IConnectionManager> ProductionBackendFactory::makeConnectionManager(
    std::shared_ptr<IUICallbacks> uiCallbacks) {
    const auto services = VlxComponent::vlxModule();
    return std::make_shared<VantrelManagerConnection>(
        std::move(uiCallbacks),
        VantrelManager::Services{services->logger(), services->localizer(), services->systemSettingsManager()});
}

}  // namespace vlx
