#pragma once

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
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
    // Saves the user's own settings of each desktop not saved yet, stages mode, adds what it
    // will write to the record and only then writes it. Nothing is written when the record
    // did not reach the disk. A first change that fails takes back what it wrote and forgets
    // the saved file, so nothing of it is left to put back later.
    bool switchOn(platform::INetworkPreferences& preferences, const std::vector<platform::NetworkService>& services,
                  SystemTrafficForwarding mode, int port);
    // The user's own settings of each desktop, read before the first change there; false,
    // logged, when one cannot be read.
    bool saveUsersOwn(platform::INetworkPreferences& preferences, const std::vector<platform::NetworkService>& services,
                      int port, SavedDesktopProxy::Contents& contents);
    // After a failed first change: puts back what it wrote; true when nothing of it is left.
    bool takeBack(platform::INetworkPreferences& preferences, const SavedDesktopProxy::Contents& contents);
    // Puts the saved settings back on each desktop; writes "no proxy" only on a desktop
    // with nothing saved or whose own could not be put back.
    bool turnForwardingOff(platform::INetworkPreferences& preferences,
                           const std::vector<platform::NetworkService>& services);
    // Writes "no proxy" into services of desktop, adding first what it writes to the saved
    // record when a file is kept, so that the user's own settings still saved go back over
    // it later.
    bool turnOffRecorded(const platform::SessionDesktop& desktop,
                         const std::vector<platform::NetworkService>& services);
    // Puts back what is saved; the keys of the desktops of the session still to be turned
    // off: those not put back, and those with nothing saved.
    std::vector<std::string> putBackSaved(platform::INetworkPreferences& preferences,
                                          const std::vector<platform::NetworkService>& services,
                                          const SavedDesktopProxy::Contents& saved);
    bool repairWith(platform::INetworkPreferences& preferences, const std::vector<platform::NetworkService>& services,
                    const std::optional<SavedDesktopProxy::Contents>& saved, SystemTrafficForwarding stored);
    // On each desktop of the session, turns off the services that still hold a value the
    // record kept for that desktop; every other service stays as it is.
    bool turnOffWhatMatches(platform::INetworkPreferences& preferences,
                            const std::vector<platform::NetworkService>& services, const ForwardingRecord& record,
                            const std::vector<std::string>& desktops);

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
