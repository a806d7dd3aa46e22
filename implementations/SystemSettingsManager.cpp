#include "implementations/SystemSettingsManager.h"

#include <stdexcept>
#include <tuple>

#include <limits.h>
#include <unistd.h>

#include "core/LocalProxyAddress.h"
#include "core/TaskExecutor.h"
#include "platform/session/AppDirectoryBundle.h"
#include "platform/session/AutostartScriptsLoginItems.h"
#include "platform/desktopproxy/ProxyConfigurationValues.h"
#include "platform/session/XdgAutostartLoginItems.h"
#include "settings/VlxSettings.h"

namespace vlx {

namespace {
using SystemTrafficForwarding::DISABLED;
using SystemTrafficForwarding::GLOBAL;
using SystemTrafficForwarding::PAC;

// One step of editing a service's proxies configuration: store value at key, or, with a
// null value, remove the key.
struct Edit {
    const char* key;
    nlohmann::json value;
};

// Every proxy host and port goes; PAC and DISABLED both remove them in this order.
void removeHostsAndPorts(std::vector<Edit>& edits) {
    using namespace platform::ProxyKeys;
    for (const char* key : {httpProxy, httpPort, httpsProxy, httpsPort, socksProxy, socksPort}) {
        edits.push_back({key, nullptr});
    }
}

std::vector<Edit> editsFor(SystemTrafficForwarding mode, int port) {
    using namespace platform::ProxyKeys;
    const nlohmann::json removed = nullptr;
    // The values the record keeps come from the one place that knows them.
    const ForwardingRecord::Entry set = ForwardingRecord::entryFor(mode, port);
    std::vector<Edit> edits;
    switch (mode) {
    case GLOBAL:
        return {
            {autoConfigEnable, 0},
            {autoConfigURLString, removed},
            {httpEnable, 1},
            {httpProxy, set.host},
            {httpPort, set.port},
            {httpsEnable, 1},
            {httpsProxy, set.host},
            {httpsPort, set.port},
            // The local proxy speaks HTTP only: a SOCKS client pointed at it would fail.
            {socksEnable, 0},
            {socksProxy, removed},
            {socksPort, removed},
            {excludeSimpleHostnames, 1},
            // Full network addresses: GNOME cannot parse the short "169.254/16" form.
            {exceptionsList, nlohmann::json::array({"*.local", "169.254.0.0/16", "localhost", "127.0.0.1"})},
        };
    case PAC:
        edits = {{httpEnable, 0}, {httpsEnable, 0}, {socksEnable, 0}};
        removeHostsAndPorts(edits);
        edits.push_back({autoConfigEnable, 1});
        edits.push_back({autoConfigURLString, set.pacURL});
        return edits;
    case DISABLED: break;
    }
    edits = {{httpEnable, 0}, {httpsEnable, 0}, {socksEnable, 0}, {autoConfigEnable, 0}};
    removeHostsAndPorts(edits);
    edits.push_back({autoConfigURLString, removed});
    return edits;
}

std::string modeName(SystemTrafficForwarding mode) {
    switch (mode) {
    case GLOBAL: return "global system proxy";
    case PAC: return "PAC";
    case DISABLED: break;
    }
    return "disabled";
}

// Unlocks the preferences on every way out of the system work.
class PreferencesUnlock {
public:
    explicit PreferencesUnlock(platform::INetworkPreferences& preferences) : preferences_(preferences) {}
    ~PreferencesUnlock() { preferences_.unlock(); }
    PreferencesUnlock(const PreferencesUnlock&) = delete;
    PreferencesUnlock& operator=(const PreferencesUnlock&) = delete;

private:
    platform::INetworkPreferences& preferences_;
};

// Every report goes through these; a missing one would only fail at the first report.
template <typename Service>
std::shared_ptr<Service> required(std::shared_ptr<Service> service, const char* what) {
    if (!service) throw std::invalid_argument(std::string("SystemSettingsManager needs a ") + what);
    return service;
}
}  // namespace

SystemSettingsManager::SystemSettingsManager(std::shared_ptr<ILogger> logger, std::shared_ptr<ILocalizer> localizer,
                                             std::shared_ptr<IUICallbacks> uiCallbacks, PlatformParts parts)
    : logger_(required(std::move(logger), "logger")),
      localizer_(required(std::move(localizer), "localizer")),
      uiCallbacks_(std::move(uiCallbacks)),
      forwardingState_(parts.forwardingState ? std::move(parts.forwardingState) : SharedForwardingState::processWide()),
      vpnDetector_(logger_, std::move(parts.vpnPreferences), std::move(parts.dynamicStore)),
      authorization_(parts.authorization ? std::move(parts.authorization) : AuthorizationHelper::shared()),
      loginService_(parts.loginService ? std::move(parts.loginService)
                                       : std::make_shared<platform::XdgAutostartLoginItems>()),
      loginList_(parts.loginList ? std::move(parts.loginList)
                                 : std::make_shared<platform::AutostartScriptsLoginItems>()),
      appBundle_(parts.appBundle ? std::move(parts.appBundle) : platform::AppDirectoryBundle::main()),
      savedDesktopProxy_(std::move(parts.savedDesktopProxyPath)) {}

bool SystemSettingsManager::setSystemTrafficForwarding(SystemTrafficForwarding mode, int port) {
    return setSystemTrafficForwardingInTurn(forwardingState_->takeTicket(), mode, port);
}

std::future<bool> SystemSettingsManager::setSystemTrafficForwardingAsync(SystemTrafficForwarding mode, int port) {
    // The place is taken before returning, so a change asked for later waits for this one.
    auto ticket = forwardingState_->takeTicket();
    return TaskExecutor::shared().run(TaskExecutor::Priority::userInitiated,
                                      [self = shared_from_this(), ticket = std::move(ticket), mode, port]() mutable {
                                          return self->setSystemTrafficForwardingInTurn(std::move(ticket), mode, port);
                                      });
}

bool SystemSettingsManager::setSystemTrafficForwardingInTurn(SharedForwardingState::Ticket ticket,
                                                             SystemTrafficForwarding mode, int port) {
    return forwardingState_->inTurn(
        std::move(ticket), [&](SystemTrafficForwarding& previousSystemTrafficForwardingState) {
            // A saved configuration of the user's own still waits to be put back.
            if (previousSystemTrafficForwardingState == DISABLED && mode == DISABLED && !savedDesktopProxy_.exists()) {
                return true;
            }
            if (previousSystemTrafficForwardingState == DISABLED) preAuthorize();
            const bool ok = applyToNetworkServices(mode, port);
            if (ok) previousSystemTrafficForwardingState = mode;
            if (!ok && mode != DISABLED && uiCallbacks_) {
                uiCallbacks_->showToolTip(localizer_->getLocalizedString("SystemTrafficForwardingError"),
                                          ToolTipType::warning);
            }
            return ok;
        });
}

void SystemSettingsManager::preAuthorize() {
    if (hasRequestedAuthorization_.exchange(true)) return;
    (void)authorization_->requestAuthorization();
}

bool SystemSettingsManager::withLockedServices(const ServicesEdit& edit) {
    auto preferences = authorization_->createAuthorizedPreferences();
    if (!preferences) {
        logger_->logMessage("Failed to create authorized preferences for proxy settings");
        return false;
    }
    if (!preferences->lock(true)) {
        logger_->logMessage("Failed to change system network settings");
        return false;
    }
    PreferencesUnlock unlock(*preferences);
    auto services = preferences->copyAllServices();
    if (!services) {
        logger_->logMessage("Failed to get network services");
        return false;
    }
    return edit(*preferences, *services);
}

bool SystemSettingsManager::applyToNetworkServices(SystemTrafficForwarding mode, int port) {
    return withLockedServices(
        [&](platform::INetworkPreferences& preferences, const std::vector<platform::NetworkService>& services) {
            if (mode == DISABLED) return turnForwardingOff(preferences, services);
            recordForwarding(preferences, services, mode, port);
            return writeMode(preferences, services, mode, port);
        });
}

bool SystemSettingsManager::writeMode(platform::INetworkPreferences& preferences,
                                      const std::vector<platform::NetworkService>& services,
                                      SystemTrafficForwarding mode, int port) {
    const auto edits = editsFor(mode, port);
    for (const auto& service : services) {
        if (!service.serviceID || !preferences.hasProxiesProtocol(*service.serviceID)) continue;
        nlohmann::json configuration = preferences.proxiesConfiguration(*service.serviceID);
        if (!configuration.is_object()) configuration = nlohmann::json::object();
        for (const auto& edit : edits) {
            if (edit.value.is_null()) {
                configuration.erase(edit.key);
            } else {
                configuration[edit.key] = edit.value;
            }
        }
        if (!preferences.setProxiesConfiguration(*service.serviceID, configuration)) {
            logger_->logMessage("Failed to set network configuration for service");
        }
    }
    if (!preferences.commitChanges()) {
        logger_->logMessage("Failed to commit traffic forwarding settings change");
        return false;
    }
    if (!preferences.applyChanges()) {
        logger_->logMessage("Failed to apply network settings change");
        return false;
    }
    logger_->logMessage("Traffic forwarding settings updated successfully (" + modeName(mode) + ")");
    return true;
}

bool SystemSettingsManager::pointsAtLocalProxy(const nlohmann::json& configuration, int port) {
    using namespace platform::ProxyKeys;
    if (!configuration.is_object()) return false;
    auto flag = [&](const char* key) { return platform::ProxyConfigurationValues::isFlagSet(configuration, key); };
    auto text = [&](const char* key) {
        auto it = configuration.find(key);
        return it != configuration.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    auto number = [&](const char* key) {
        auto it = configuration.find(key);
        return it != configuration.end() && it->is_number_integer() ? it->get<long long>() : -1;
    };
    if (flag(autoConfigEnable) && LocalProxyAddress::isPacUrl(text(autoConfigURLString))) return true;
    for (auto [enable, host, portKey] :
         {std::tuple{httpEnable, httpProxy, httpPort}, std::tuple{httpsEnable, httpsProxy, httpsPort}}) {
        if (flag(enable) && text(host) == LocalProxyAddress::host && number(portKey) == port) return true;
    }
    return false;
}

bool SystemSettingsManager::pointsAtLocalProxy(platform::INetworkPreferences& preferences,
                                               const std::vector<platform::NetworkService>& services, int port) {
    for (const auto& service : services) {
        if (!service.serviceID || !preferences.hasProxiesProtocol(*service.serviceID)) continue;
        if (pointsAtLocalProxy(preferences.proxiesConfiguration(*service.serviceID), port)) return true;
    }
    return false;
}

std::optional<SavedDesktopProxy::Contents> SystemSettingsManager::loadSaved() {
    std::string problem;
    auto saved = savedDesktopProxy_.load(problem);
    if (!problem.empty()) logger_->logMessage(problem);
    return saved;
}

void SystemSettingsManager::forgetSaved() {
    std::string error;
    if (!savedDesktopProxy_.remove(error)) {
        logger_->logMessage("Failed to remove " + savedDesktopProxy_.path() + ": " + error);
    }
}

void SystemSettingsManager::recordForwarding(platform::INetworkPreferences& preferences,
                                             const std::vector<platform::NetworkService>& services,
                                             SystemTrafficForwarding mode, int port) {
    auto saved = loadSaved();
    SavedDesktopProxy::Contents contents = saved ? std::move(*saved) : SavedDesktopProxy::Contents{};
    // Saved before our first change only: a later change would save our own settings.
    if (!saved && !pointsAtLocalProxy(preferences, services, port)) {
        contents.snapshot = preferences.desktopProxySnapshot();
        if (!contents.snapshot) {
            logger_->logMessage(
                "Failed to read the desktop's own proxy settings; turning forwarding off will not restore them");
        }
    }
    // Recorded before they are written: a crash in between still finds them.
    for (const auto& desktop : preferences.sessionDesktops()) {
        contents.record.add(desktop.key, ForwardingRecord::entryFor(mode, port));
    }
    std::string error;
    if (!savedDesktopProxy_.save(contents, error)) {
        logger_->logMessage("Failed to save the desktop's own proxy settings to " + savedDesktopProxy_.path() + ": " +
                            error);
    }
}

bool SystemSettingsManager::turnForwardingOff(platform::INetworkPreferences& preferences,
                                              const std::vector<platform::NetworkService>& services) {
    auto saved = loadSaved();
    if (saved && saved->snapshot && restoreSnapshot(preferences, *saved->snapshot)) {
        logger_->logMessage("Traffic forwarding settings updated successfully (" + modeName(DISABLED) + ")");
        return true;
    }
    if (!writeMode(preferences, services, DISABLED, 0)) return false;
    // Nothing recorded is in place any more; a snapshot not put back still waits.
    if (saved && !saved->snapshot) forgetSaved();
    return true;
}

bool SystemSettingsManager::restoreSnapshot(platform::INetworkPreferences& preferences,
                                            const nlohmann::json& snapshot) {
    if (!preferences.restoreDesktopProxySnapshot(snapshot) || !preferences.applyChanges()) {
        logger_->logMessage("Failed to restore the desktop's own proxy settings; they stay saved in " +
                            savedDesktopProxy_.path());
        return false;
    }
    forgetSaved();
    logger_->logMessage("Restored the desktop's own proxy settings");
    return true;
}

bool SystemSettingsManager::repairForwardingLeftBehind() {
    return forwardingState_->inTurn(forwardingState_->takeTicket(), [&](SystemTrafficForwarding& previous) {
        auto saved = loadSaved();
        // Nothing recorded and nothing stored on: nothing of ours can be in place, and
        // settings at this machine's address are someone else's.
        if (!saved && previous == DISABLED) return true;
        const bool ok = withLockedServices(
            [&](platform::INetworkPreferences& preferences, const std::vector<platform::NetworkService>& services) {
                return repairWith(preferences, services, saved, previous);
            });
        // Whatever the stored mode says, nothing of ours is in place now.
        if (ok) previous = DISABLED;
        return ok;
    });
}

bool SystemSettingsManager::repairWith(platform::INetworkPreferences& preferences,
                                       const std::vector<platform::NetworkService>& services,
                                       const std::optional<SavedDesktopProxy::Contents>& saved,
                                       SystemTrafficForwarding stored) {
    if (saved && saved->snapshot && restoreSnapshot(preferences, *saved->snapshot)) return true;
    ForwardingRecord record = saved ? saved->record : ForwardingRecord();
    // A file of an older version, or none since it could not be written: what the stored
    // mode sets at the stored port. With "disabled" stored nothing is known to be ours.
    if (record.empty() && stored != DISABLED) {
        for (const auto& desktop : preferences.sessionDesktops()) {
            record.add(desktop.key, ForwardingRecord::entryFor(stored, VlxSettings::load()->port()));
        }
    }
    const bool off = turnOffWhatMatches(preferences, services, record);
    // The user's own settings that could not be put back still wait, and count as not repaired.
    if (saved && saved->snapshot) return false;
    if (off && saved) forgetSaved();
    return off;
}

bool SystemSettingsManager::turnOffWhatMatches(platform::INetworkPreferences& preferences,
                                               const std::vector<platform::NetworkService>& services,
                                               const ForwardingRecord& record) {
    bool ok = true;
    for (const auto& desktop : preferences.sessionDesktops()) {
        std::vector<platform::NetworkService> ours;
        for (const auto& service : services) {
            if (!service.serviceID || !desktop.preferences->hasProxiesProtocol(*service.serviceID)) continue;
            if (record.matches(desktop.key, desktop.preferences->proxiesConfiguration(*service.serviceID))) {
                ours.push_back(service);
            }
        }
        if (ours.empty()) continue;
        logger_->logMessage("The system proxy still points at the local proxy of an earlier run; turning it off");
        ok = writeMode(*desktop.preferences, ours, DISABLED, 0) && ok;
    }
    return ok;
}

void SystemSettingsManager::setStartup(bool enabled) { setStartupLoginService(enabled); }

void SystemSettingsManager::repairStartAtLogin(VlxSettings& settings) {
    const std::string program = applicationPath();
    if (!settings.autostart()) {
        // Either way of starting at login may hold an entry of ours from an earlier run.
        for (const std::error_code ec : {loginService_->remove(program), loginList_->remove(program)}) {
            if (ec && ec != std::errc::no_such_file_or_directory) {
                logger_->logMessage("Failed to update autostart: " + ec.message());
            }
        }
        return;
    }
    const std::error_code ec = loginService_->add(program);
    if (!ec) return;
    logger_->logMessage("Failed to update autostart: " + ec.message());
    if (const std::error_code listed = loginList_->add(program); !listed) return;
    logger_->logMessage("Start at login could not be set up; it is switched off");
    settings.setAutostart(false);
    settings.save();
}

void SystemSettingsManager::setStartupLoginService(bool enabled) {
    const std::string program = applicationPath();
    std::error_code ec = enabled ? loginService_->add(program) : loginService_->remove(program);
    if (!ec) return;
    logger_->logMessage("Failed to update autostart: " + ec.message());
    setStartupLoginList(enabled);
}

void SystemSettingsManager::setStartupLoginList(bool enabled) {
    const std::string program = applicationPath();
    // This way reports nothing, as the older list never did.
    (void)(enabled ? loginList_->add(program) : loginList_->remove(program));
}

std::string SystemSettingsManager::applicationPath() const {
    std::string installed = appBundle_ ? appBundle_->executablePath() : std::string();
    if (!installed.empty()) return installed;
    char self[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    return n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string();
}

bool SystemSettingsManager::isVpnConnected() { return vpnDetector_.isVpnConnected(); }

std::future<bool> SystemSettingsManager::isVpnConnectedAsync() { return vpnDetector_.isVpnConnectedAsync(); }

nlohmann::json SystemSettingsManager::getVpnStatus() { return vpnDetector_.getVpnStatus(); }

}  // namespace vlx
