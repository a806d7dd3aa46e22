/*
 * Builds the operating-system integration from three parts and passes each call to one of them:
 * proxy forwarding, start at login or VPN detection. The constructor fills each absent platform
 * part with a default. It requires a logger and a localizer and throws std::invalid_argument
 * before any part is built when either is missing.
 */
#include "implementations/SystemSettingsManager.h"

#include <stdexcept>

#include "platform/session/AppDirectoryBundle.h"
#include "platform/session/AutostartScriptsLoginItems.h"
#include "platform/session/XdgAutostartLoginItems.h"

namespace vlx {

namespace {
// Every report goes through these; a missing one would only fail at the first report.
template <typename Service>
std::shared_ptr<Service> required(std::shared_ptr<Service> service, const char* what) {
    // The message names the part, as in "SystemSettingsManager needs a logger".
    if (!service) throw std::invalid_argument(std::string("SystemSettingsManager needs a ") + what);
    return service;
}

template <typename Service, typename Default>
std::shared_ptr<Service> orElse(std::shared_ptr<Service> given, Default makeDefault) {
    // makeDefault runs only when given is empty, so a default such as the process-wide state is
    // never created when a part is passed in.
    return given ? std::move(given) : makeDefault();
}

std::shared_ptr<SystemProxyForwarding> makeForwarding(std::shared_ptr<ILogger> logger,
                                                      std::shared_ptr<ILocalizer> localizer,
                                                      std::shared_ptr<IUICallbacks> uiCallbacks,
                                                      SystemSettingsManager::PlatformParts& parts) {
    SystemProxyForwarding::Parts forwarding;
    forwarding.logger = required(std::move(logger), "logger");
    forwarding.localizer = required(std::move(localizer), "localizer");
    // No check here: a null uiCallbacks is passed on as it is.
    forwarding.uiCallbacks = std::move(uiCallbacks);
    // The default is one state for the whole process, so every manager built without its own
    // shares one record and one line of changes.
    forwarding.forwardingState =
        orElse(std::move(parts.forwardingState), [] { return SharedForwardingState::processWide(); });
    forwarding.authorization = orElse(std::move(parts.authorization), [] { return AuthorizationHelper::shared(); });
    // An empty path stays empty here; the forwarding part then uses its own default location.
    forwarding.savedDesktopProxyPath = std::move(parts.savedDesktopProxyPath);
    return std::make_shared<SystemProxyForwarding>(std::move(forwarding));
}
}  // namespace

SystemSettingsManager::SystemSettingsManager(std::shared_ptr<ILogger> logger, std::shared_ptr<ILocalizer> localizer,
                                             std::shared_ptr<IUICallbacks> uiCallbacks, PlatformParts parts)
    : forwarding_(makeForwarding(logger, std::move(localizer), std::move(uiCallbacks), parts)),
      startAtLogin_(logger,
                    orElse(std::move(parts.loginService),
                           [] { return std::make_shared<platform::XdgAutostartLoginItems>(); }),
                    orElse(std::move(parts.loginList),
                           [] { return std::make_shared<platform::AutostartScriptsLoginItems>(); }),
                    orElse(std::move(parts.appBundle), [] { return platform::AppDirectoryBundle::main(); })),
      vpnDetector_(logger, std::move(parts.vpnPreferences), std::move(parts.dynamicStore)) {}

bool SystemSettingsManager::setSystemTrafficForwarding(SystemTrafficForwarding mode, int port) {
    return forwarding_->set(mode, port);
}

std::future<bool> SystemSettingsManager::setSystemTrafficForwardingAsync(SystemTrafficForwarding mode, int port) {
    return forwarding_->setAsync(mode, port);
}

bool SystemSettingsManager::repairForwardingLeftBehind() { return forwarding_->repairLeftBehind(); }

void SystemSettingsManager::setStartup(bool enabled) { startAtLogin_.setStartup(enabled); }

void SystemSettingsManager::repairStartAtLogin(VlxSettings& settings) { startAtLogin_.repair(settings); }

std::string SystemSettingsManager::applicationPath() const { return startAtLogin_.applicationPath(); }

bool SystemSettingsManager::isVpnConnected() { return vpnDetector_.isVpnConnected(); }

std::future<bool> SystemSettingsManager::isVpnConnectedAsync() { return vpnDetector_.isVpnConnectedAsync(); }

nlohmann::json SystemSettingsManager::getVpnStatus() { return vpnDetector_.getVpnStatus(); }

}  // namespace vlx
