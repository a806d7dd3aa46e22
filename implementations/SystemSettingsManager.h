#pragma once

#include <future>
#include <memory>
#include <string>

#include "connection/IUICallbacks.h"
#include "core/ILocalizer.h"
#include "core/ILogger.h"
#include "implementations/SharedForwardingState.h"
#include "implementations/StartAtLogin.h"
#include "implementations/SystemProxyForwarding.h"
#include "platform/IAppBundle.h"
#include "platform/IDynamicStore.h"
#include "platform/ILoginItems.h"
#include "platform/INetworkPreferences.h"
#include "system/AuthorizationHelper.h"
#include "system/ISystemSettingsManager.h"
#include "system/VpnDetector.h"

namespace vlx {

// The operating-system integration, each job in a part of its own: the desktop's proxy
// settings (SystemProxyForwarding), start at login (StartAtLogin) and the VPN questions
// (VpnDetector). Every manager of the process shares one record of the last applied
// forwarding mode, and changes run one at a time in the order they were asked for.
class SystemSettingsManager : public ISystemSettingsManager {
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

    // See SystemProxyForwarding::set: nothing is switched without the user's own settings saved.
    bool setSystemTrafficForwarding(SystemTrafficForwarding mode, int port) override;
    // Takes its place in line now, on the caller's thread, and runs on a user-initiated worker.
    std::future<bool> setSystemTrafficForwardingAsync(SystemTrafficForwarding mode, int port) override;
    // Tries the autostart entry; when that fails, logs why and uses the older list.
    void setStartup(bool enabled) override;
    void repairStartAtLogin(VlxSettings& settings) override;
    bool isVpnConnected() override;
    std::future<bool> isVpnConnectedAsync() override;
    nlohmann::json getVpnStatus() override;
    // See SystemProxyForwarding::repairLeftBehind.
    bool repairForwardingLeftBehind() override;

    // The program registered to start at login: the installed application, else this executable.
    std::string applicationPath() const;

private:
    const std::shared_ptr<SystemProxyForwarding> forwarding_;
    const StartAtLogin startAtLogin_;
    const VpnDetector vpnDetector_;
};

}  // namespace vlx
