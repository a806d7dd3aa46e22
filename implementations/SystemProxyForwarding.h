#pragma once

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <vector>

#include "connection/IUICallbacks.h"
#include "core/ILocalizer.h"
#include "core/ILogger.h"
#include "implementations/DesktopProxyBackup.h"
#include "implementations/ForwardingModeWriter.h"
#include "implementations/SharedForwardingState.h"
#include "platform/INetworkPreferences.h"
#include "system/AuthorizationHelper.h"

namespace vlx {

// Points the desktop's proxy settings at the local proxy and back, and repairs what an
// earlier run left. Changes run one at a time in the order they were asked for, in the
// line the shared forwarding state keeps. The asynchronous form needs the object to be
// owned by a std::shared_ptr.
class SystemProxyForwarding : public std::enable_shared_from_this<SystemProxyForwarding> {
public:
    struct Parts {
        std::shared_ptr<ILogger> logger;
        std::shared_ptr<ILocalizer> localizer;
        std::shared_ptr<IUICallbacks> uiCallbacks;  // none: nothing is shown
        std::shared_ptr<SharedForwardingState> forwardingState;
        std::shared_ptr<AuthorizationHelper> authorization;
        std::string savedDesktopProxyPath;  // "" means $XDG_DATA_HOME/vantrel/saved-desktop-proxy.json
    };

    explicit SystemProxyForwarding(Parts parts);

    // Turning forwarding on first saves the desktop's own proxy configuration (unless it
    // points at the local proxy already, or one is saved) and records the values it sets;
    // when that cannot be saved nothing is switched. Turning it off puts the saved one
    // back, and writes "no proxy" only when nothing is saved or it cannot be put back.
    bool set(SystemTrafficForwarding mode, int port);
    // Takes its place in line now, on the caller's thread, and runs on a user-initiated worker.
    std::future<bool> setAsync(SystemTrafficForwarding mode, int port);
    // Puts back the saved configuration when there is one; else, on each desktop of the
    // session, turns off what still holds a value recorded as set by forwarding (without a
    // record, what the stored mode sets at the stored port; with "disabled" stored
    // nothing). False when the settings could not be reached or the user's own could not
    // be put back.
    bool repairLeftBehind();

private:
    bool setInTurn(SharedForwardingState::Ticket ticket, SystemTrafficForwarding mode, int port);
    void preAuthorize();
    using ServicesEdit = std::function<bool(platform::INetworkPreferences& preferences,
                                            const std::vector<platform::NetworkService>& services)>;
    // Runs edit on a locked preferences session and its services; false, with the failure
    // logged, when no session or no list of services can be had.
    bool withLockedServices(const ServicesEdit& edit);
    // Before mode is written: saves the user's own settings the first time, and adds the
    // values about to be set to the record. False when that did not reach the disk.
    bool recordForwarding(platform::INetworkPreferences& preferences,
                          const std::vector<platform::NetworkService>& services, SystemTrafficForwarding mode,
                          int port);
    // Puts the saved settings back, else writes "no proxy".
    bool turnForwardingOff(platform::INetworkPreferences& preferences,
                           const std::vector<platform::NetworkService>& services);
    bool repairWith(platform::INetworkPreferences& preferences, const std::vector<platform::NetworkService>& services,
                    const std::optional<SavedDesktopProxy::Contents>& saved, SystemTrafficForwarding stored);
    // On each desktop of the session, turns off the services that still hold a value the
    // record kept for that desktop; every other service stays as it is.
    bool turnOffWhatMatches(platform::INetworkPreferences& preferences,
                            const std::vector<platform::NetworkService>& services, const ForwardingRecord& record);

    const std::shared_ptr<ILogger> logger_;
    const std::shared_ptr<ILocalizer> localizer_;
    const std::shared_ptr<IUICallbacks> uiCallbacks_;
    const std::shared_ptr<SharedForwardingState> forwardingState_;
    const std::shared_ptr<AuthorizationHelper> authorization_;
    const ForwardingModeWriter writer_;
    const DesktopProxyBackup backup_;
    std::atomic<bool> hasRequestedAuthorization_{false};
};

}  // namespace vlx
