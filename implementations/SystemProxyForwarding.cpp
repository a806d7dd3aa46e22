#include "implementations/SystemProxyForwarding.h"

#include "core/TaskExecutor.h"
#include "settings/VlxSettings.h"

namespace vlx {

namespace {
using SystemTrafficForwarding::DISABLED;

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
}  // namespace

SystemProxyForwarding::SystemProxyForwarding(Parts parts)
    : logger_(std::move(parts.logger)),
      localizer_(std::move(parts.localizer)),
      uiCallbacks_(std::move(parts.uiCallbacks)),
      forwardingState_(std::move(parts.forwardingState)),
      authorization_(std::move(parts.authorization)),
      writer_(logger_),
      backup_(logger_, std::move(parts.savedDesktopProxyPath)) {}

bool SystemProxyForwarding::set(SystemTrafficForwarding mode, int port) {
    return setInTurn(forwardingState_->takeTicket(), mode, port);
}

std::future<bool> SystemProxyForwarding::setAsync(SystemTrafficForwarding mode, int port) {
    // The place is taken before returning, so a change asked for later waits for this one.
    auto ticket = forwardingState_->takeTicket();
    return TaskExecutor::shared().run(TaskExecutor::Priority::userInitiated,
                                      [self = shared_from_this(), ticket = std::move(ticket), mode, port]() mutable {
                                          return self->setInTurn(std::move(ticket), mode, port);
                                      });
}

bool SystemProxyForwarding::setInTurn(SharedForwardingState::Ticket ticket, SystemTrafficForwarding mode, int port) {
    return forwardingState_->inTurn(
        std::move(ticket), [&](SystemTrafficForwarding& previousSystemTrafficForwardingState) {
            // A saved configuration of the user's own still waits to be put back.
            if (previousSystemTrafficForwardingState == DISABLED && mode == DISABLED && !backup_.exists()) {
                return true;
            }
            if (previousSystemTrafficForwardingState == DISABLED) preAuthorize();
            const bool ok = withLockedServices(
                [&](platform::INetworkPreferences& preferences, const std::vector<platform::NetworkService>& services) {
                    if (mode == DISABLED) return turnForwardingOff(preferences, services);
                    return recordForwarding(preferences, services, mode, port) &&
                           writer_.writeMode(preferences, services, mode, port);
                });
            if (ok) previousSystemTrafficForwardingState = mode;
            if (!ok && mode != DISABLED && uiCallbacks_) {
                uiCallbacks_->showToolTip(localizer_->getLocalizedString("SystemTrafficForwardingError"),
                                          ToolTipType::warning);
            }
            return ok;
        });
}

void SystemProxyForwarding::preAuthorize() {
    if (hasRequestedAuthorization_.exchange(true)) return;
    (void)authorization_->requestAuthorization();
}

bool SystemProxyForwarding::withLockedServices(const ServicesEdit& edit) {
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

bool SystemProxyForwarding::recordForwarding(platform::INetworkPreferences& preferences,
                                             const std::vector<platform::NetworkService>& services,
                                             SystemTrafficForwarding mode, int port) {
    auto saved = backup_.load();
    SavedDesktopProxy::Contents contents = saved ? std::move(*saved) : SavedDesktopProxy::Contents{};
    // Saved before our first change only: a later change would save our own settings.
    if (!saved && !ForwardingModeWriter::pointsAtLocalProxy(preferences, services, port)) {
        contents.snapshot = preferences.desktopProxySnapshot();
        // What cannot be read cannot be put back: switching now would lose it for good.
        if (!contents.snapshot) {
            logger_->logMessage(
                "Failed to read the desktop's own proxy settings; the desktop's proxy settings stay as they are");
            return false;
        }
    }
    // Recorded before they are written: a crash in between still finds them.
    for (const auto& desktop : preferences.sessionDesktops()) {
        contents.record.add(desktop.key, ForwardingRecord::entryFor(mode, port));
    }
    // Without the copy on disk the user's own settings would be gone for good after a
    // crash or a failed restore, and a later start could not tell ours from theirs.
    return backup_.save(contents);
}

bool SystemProxyForwarding::turnForwardingOff(platform::INetworkPreferences& preferences,
                                              const std::vector<platform::NetworkService>& services) {
    auto saved = backup_.load();
    if (saved && saved->snapshot && backup_.restore(preferences, *saved->snapshot)) {
        writer_.logUpdated(DISABLED);
        return true;
    }
    if (!writer_.writeMode(preferences, services, DISABLED, 0)) return false;
    // Nothing recorded is in place any more; a snapshot not put back still waits.
    if (saved && !saved->snapshot) backup_.forget();
    return true;
}

bool SystemProxyForwarding::repairLeftBehind() {
    return forwardingState_->inTurn(forwardingState_->takeTicket(), [&](SystemTrafficForwarding& previous) {
        backup_.removeAbandonedWrites();
        auto saved = backup_.load();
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

bool SystemProxyForwarding::repairWith(platform::INetworkPreferences& preferences,
                                       const std::vector<platform::NetworkService>& services,
                                       const std::optional<SavedDesktopProxy::Contents>& saved,
                                       SystemTrafficForwarding stored) {
    if (saved && saved->snapshot && backup_.restore(preferences, *saved->snapshot)) return true;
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
    if (off && saved) backup_.forget();
    return off;
}

bool SystemProxyForwarding::turnOffWhatMatches(platform::INetworkPreferences& preferences,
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
        ok = writer_.writeMode(*desktop.preferences, ours, DISABLED, 0) && ok;
    }
    return ok;
}

}  // namespace vlx
