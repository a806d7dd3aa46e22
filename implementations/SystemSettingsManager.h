#pragma once

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "connection/IUICallbacks.h"
#include "core/ILocalizer.h"
#include "core/ILogger.h"
#include "implementations/SavedDesktopProxy.h"
#include "implementations/SharedForwardingState.h"
#include "platform/IAppBundle.h"
#include "platform/IDynamicStore.h"
#include "platform/ILoginItems.h"
#include "platform/INetworkPreferences.h"
#include "system/AuthorizationHelper.h"
#include "system/ISystemSettingsManager.h"
#include "system/VpnDetector.h"

namespace vlx {

// Points the desktop's proxy settings at the local proxy, switches start at login and
// answers the VPN questions. Every manager of the process shares one record of the last
// applied forwarding mode, and changes run one at a time in the order they were asked
// for. The asynchronous forms need the manager to be owned by a std::shared_ptr.
class SystemSettingsManager : public ISystemSettingsManager,
                              public std::enable_shared_from_this<SystemSettingsManager> {
public:
    // The system facilities it works over; an absent part means this machine's own.
    struct PlatformParts {
        std::shared_ptr<AuthorizationHelper> authorization;      // AuthorizationHelper::shared()
        std::shared_ptr<platform::ILoginItems> loginService;     // XDG autostart entry
        std::shared_ptr<platform::ILoginItems> loginList;        // the older login-scripts list
        platform::NetworkPreferencesOpener vpnPreferences;       // the machine's interfaces
        platform::DynamicStoreOpener dynamicStore;               // getifaddrs
        std::shared_ptr<platform::IAppBundle> appBundle;         // AppDirectoryBundle::main()
        std::shared_ptr<SharedForwardingState> forwardingState;  // the process's own
        std::string savedDesktopProxyPath;                       // in $XDG_DATA_HOME/vantrel
    };

    // Throws std::invalid_argument without a logger or a localizer. Touches no system
    // setting.
    SystemSettingsManager(std::shared_ptr<ILogger> logger, std::shared_ptr<ILocalizer> localizer,
                          std::shared_ptr<IUICallbacks> uiCallbacks = nullptr, PlatformParts parts = {});

    // Turning forwarding on first saves the desktop's own proxy configuration (unless it
    // points at the local proxy already, or one is saved) and records the values it sets;
    // turning it off puts the saved one back, and writes "no proxy" only when nothing is
    // saved or it cannot be put back.
    bool setSystemTrafficForwarding(SystemTrafficForwarding mode, int port) override;
    // Takes its place in line now, on the caller's thread, and runs on a user-initiated worker.
    std::future<bool> setSystemTrafficForwardingAsync(SystemTrafficForwarding mode, int port) override;
    // Tries the autostart entry; when that fails, logs why and uses the older list.
    void setStartup(bool enabled) override;
    // On: the entry is written again (the installation may have moved or lost it), the
    // older list used when that fails. Off: an entry of ours that runs this program goes.
    void repairStartAtLogin(VlxSettings& settings) override;
    bool isVpnConnected() override;
    std::future<bool> isVpnConnectedAsync() override;
    nlohmann::json getVpnStatus() override;
    // Puts back the saved configuration when there is one; else, on each desktop of the
    // session, turns off what still holds a value recorded as set by forwarding. Without
    // any saved file it takes what the stored mode sets at the stored port as the record,
    // and with "disabled" stored it touches nothing. Any other setting stays, also one at
    // this machine's address. False when the settings could not be reached or the user's
    // own could not be put back.
    bool repairForwardingLeftBehind() override;

    // Whether a service's proxies configuration sends traffic to the local proxy: our PAC
    // path on 127.0.0.1 at any port, or an HTTP or HTTPS proxy at 127.0.0.1 and port.
    static bool pointsAtLocalProxy(const nlohmann::json& configuration, int port);

    // The program registered to start at login: the installed application, else this executable.
    std::string applicationPath() const;

private:
    bool setSystemTrafficForwardingInTurn(SharedForwardingState::Ticket ticket, SystemTrafficForwarding mode, int port);
    void preAuthorize();
    bool applyToNetworkServices(SystemTrafficForwarding mode, int port);
    using ServicesEdit = std::function<bool(platform::INetworkPreferences& preferences,
                                            const std::vector<platform::NetworkService>& services)>;
    // Runs edit on a locked preferences session and its services; false, with the failure
    // logged, when no session or no list of services can be had.
    bool withLockedServices(const ServicesEdit& edit);
    // Edits every service for mode, commits and applies, logging each failure.
    bool writeMode(platform::INetworkPreferences& preferences, const std::vector<platform::NetworkService>& services,
                   SystemTrafficForwarding mode, int port);
    bool pointsAtLocalProxy(platform::INetworkPreferences& preferences,
                            const std::vector<platform::NetworkService>& services, int port);
    // What is saved, any problem with the file logged.
    std::optional<SavedDesktopProxy::Contents> loadSaved();
    void forgetSaved();
    // Before mode is written: saves the user's own settings the first time, and adds the
    // values about to be set to the record.
    void recordForwarding(platform::INetworkPreferences& preferences,
                          const std::vector<platform::NetworkService>& services, SystemTrafficForwarding mode,
                          int port);
    // Puts the saved settings back, else writes "no proxy".
    bool turnForwardingOff(platform::INetworkPreferences& preferences,
                           const std::vector<platform::NetworkService>& services);
    // True when the snapshot was put back (and the file forgotten).
    bool restoreSnapshot(platform::INetworkPreferences& preferences, const nlohmann::json& snapshot);
    bool repairWith(platform::INetworkPreferences& preferences, const std::vector<platform::NetworkService>& services,
                    const std::optional<SavedDesktopProxy::Contents>& saved, SystemTrafficForwarding stored);
    // On each desktop of the session, turns off the services that still hold a value the
    // record kept for that desktop; every other service stays as it is.
    bool turnOffWhatMatches(platform::INetworkPreferences& preferences,
                            const std::vector<platform::NetworkService>& services, const ForwardingRecord& record);
    void setStartupLoginService(bool enabled);
    void setStartupLoginList(bool enabled);

    const std::shared_ptr<ILogger> logger_;
    const std::shared_ptr<ILocalizer> localizer_;
    const std::shared_ptr<IUICallbacks> uiCallbacks_;
    const std::shared_ptr<SharedForwardingState> forwardingState_;
    const VpnDetector vpnDetector_;
    std::atomic<bool> hasRequestedAuthorization_{false};
    const std::shared_ptr<AuthorizationHelper> authorization_;
    const std::shared_ptr<platform::ILoginItems> loginService_;
    const std::shared_ptr<platform::ILoginItems> loginList_;
    const std::shared_ptr<platform::IAppBundle> appBundle_;
    const SavedDesktopProxy savedDesktopProxy_;
};

}  // namespace vlx
