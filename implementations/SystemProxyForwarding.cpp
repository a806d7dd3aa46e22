#include "implementations/SystemProxyForwarding.h"

#include <algorithm>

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
                    return switchOn(preferences, services, mode, port);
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

bool SystemProxyForwarding::switchOn(platform::INetworkPreferences& preferences,
                                     const std::vector<platform::NetworkService>& services,
                                     SystemTrafficForwarding mode, int port) {
    auto saved = backup_.load();
    const bool first = !saved;
    SavedDesktopProxy::Contents contents = saved ? std::move(*saved) : SavedDesktopProxy::Contents{};
    if (!saveUsersOwn(preferences, services, port, contents)) return false;
    writer_.stageMode(preferences, services, mode, port);
    // Recorded before they are written: a crash in between still finds them.
    for (const auto& desktop : preferences.sessionDesktops()) {
        contents.record.add(desktop.key, ForwardingRecord::entryFor(mode, port));
        if (auto values = desktop.preferences->stagedDesktopProxyValues()) {
            contents.record.addWritten(desktop.key, *values);
        }
    }
    // Without the copy on disk the user's own settings would be gone for good after a
    // crash or a failed restore, and a later start could not tell ours from theirs.
    if (!backup_.save(contents)) return false;
    const auto committed = writer_.commitMode(preferences, mode);
    // A refused first change must neither send programs to the local proxy while it counts
    // as failed, nor leave a saved file that a later start would put back.
    if (committed == ForwardingModeWriter::Committed::refused && first) (void)takeBack(preferences, contents);
    return committed == ForwardingModeWriter::Committed::yes;
}

bool SystemProxyForwarding::saveUsersOwn(platform::INetworkPreferences& preferences,
                                         const std::vector<platform::NetworkService>& services, int port,
                                         SavedDesktopProxy::Contents& contents) {
    if (contents.snapshot && !contents.snapshot->is_object()) contents.snapshot.reset();
    for (const auto& desktop : preferences.sessionDesktops()) {
        if (contents.snapshot && contents.snapshot->contains(desktop.key)) continue;
        // Written since its own settings were saved: what it holds now is ours, not the user's.
        if (contents.record.knows(desktop.key)) continue;
        if (ForwardingModeWriter::pointsAtLocalProxy(*desktop.preferences, services, port)) continue;
        auto own = desktop.preferences->desktopProxySnapshot();
        // What cannot be read cannot be put back: switching now would lose it for good.
        if (!own) {
            logger_->logMessage(
                "Failed to read the desktop's own proxy settings; the desktop's proxy settings stay as they are");
            return false;
        }
        if (!contents.snapshot) contents.snapshot = nlohmann::json::object();
        (*contents.snapshot)[desktop.key] = std::move(*own);
    }
    return true;
}

bool SystemProxyForwarding::takeBack(platform::INetworkPreferences& preferences,
                                     const SavedDesktopProxy::Contents& contents) {
    const nlohmann::json snapshot = contents.snapshot.value_or(nlohmann::json::object());
    bool back = true, wrote = false;
    for (const auto& desktop : preferences.sessionDesktops()) {
        auto own = snapshot.find(desktop.key);
        auto current = desktop.preferences->desktopProxySnapshot();
        // Pointed here before the change, or unreadable now: what it wrote cannot be told apart.
        auto wanted = own != snapshot.end() && current ? contents.record.toPutBack(desktop.key, *own, *current)
                                                       : std::optional<nlohmann::json>();
        if (!wanted) {
            back = false;
            continue;
        }
        if (wanted->empty()) continue;
        wrote = true;
        back = desktop.preferences->restoreDesktopProxySnapshot(*wanted) && back;
    }
    // Otherwise the saved file stays for turning off or the next start to put right.
    if (!back) return false;
    if (wrote) {
        (void)preferences.applyChanges();
        logger_->logMessage("Took back the proxy settings the failed change had written");
    }
    backup_.forget();
    return true;
}

bool SystemProxyForwarding::turnForwardingOff(platform::INetworkPreferences& preferences,
                                              const std::vector<platform::NetworkService>& services) {
    auto saved = backup_.load();
    if (!saved) return writer_.writeMode(preferences, services, DISABLED, 0);
    const auto rest = putBackSaved(preferences, services, *saved);
    if (rest.empty()) {
        writer_.logUpdated(DISABLED);
        return true;
    }
    // Only there: a desktop put back keeps what it holds now.
    bool ok = true;
    for (const auto& desktop : preferences.sessionDesktops()) {
        if (std::find(rest.begin(), rest.end(), desktop.key) == rest.end()) continue;
        ok = turnOffRecorded(desktop, services) && ok;
    }
    // Nothing recorded is in place any more; a snapshot not put back still waits.
    if (ok && !saved->snapshot) backup_.forget();
    return ok;
}

bool SystemProxyForwarding::turnOffRecorded(const platform::SessionDesktop& desktop,
                                            const std::vector<platform::NetworkService>& services) {
    writer_.stageMode(*desktop.preferences, services, DISABLED, 0);
    auto saved = backup_.load();
    auto values = desktop.preferences->stagedDesktopProxyValues();
    if (saved && values) {
        saved->record.addWritten(desktop.key, *values);
        // Not saved: still better off than pointing at a local proxy that is gone.
        (void)backup_.save(*saved);
    }
    return writer_.commitMode(*desktop.preferences, DISABLED) == ForwardingModeWriter::Committed::yes;
}

std::vector<std::string> SystemProxyForwarding::putBackSaved(platform::INetworkPreferences& preferences,
                                                             const std::vector<platform::NetworkService>& services,
                                                             const SavedDesktopProxy::Contents& saved) {
    const bool anySaved = saved.snapshot && saved.snapshot->is_object() && !saved.snapshot->empty();
    std::vector<std::string> failed;
    if (anySaved) {
        failed = backup_.restore(
            preferences, saved, [&](const platform::SessionDesktop& desktop, const ForwardingRecord& record) {
                // A file of a version that kept no record: the whole snapshot goes back, as then.
                if (!record.knows(desktop.key)) return true;
                return std::any_of(services.begin(), services.end(), [&](const platform::NetworkService& service) {
                    return service.serviceID && desktop.preferences->hasProxiesProtocol(*service.serviceID) &&
                           record.matches(desktop.key, desktop.preferences->proxiesConfiguration(*service.serviceID));
                });
            });
    }
    std::vector<std::string> rest;
    for (const auto& desktop : preferences.sessionDesktops()) {
        const bool hasOwn =
            anySaved && saved.snapshot->contains(desktop.key) && !saved.snapshot->at(desktop.key).is_null();
        const bool notBack = std::find(failed.begin(), failed.end(), desktop.key) != failed.end();
        if (notBack || (!hasOwn && (saved.record.knows(desktop.key) || !anySaved))) rest.push_back(desktop.key);
    }
    return rest;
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
    if (saved && saved->snapshot) {
        const auto rest = putBackSaved(preferences, services, *saved);
        const bool off = rest.empty() || turnOffWhatMatches(preferences, services, saved->record, rest);
        // The user's own settings that could not be put back still wait, and count as not repaired.
        return off && !backup_.exists();
    }
    ForwardingRecord record = saved ? saved->record : ForwardingRecord();
    // A file of an older version, or none since it could not be written: what the stored
    // mode sets at the stored port. With "disabled" stored nothing is known to be ours.
    if (record.empty() && stored != DISABLED) {
        for (const auto& desktop : preferences.sessionDesktops()) {
            record.add(desktop.key, ForwardingRecord::entryFor(stored, VlxSettings::load()->port()));
        }
    }
    std::vector<std::string> every;
    for (const auto& desktop : preferences.sessionDesktops()) every.push_back(desktop.key);
    const bool off = turnOffWhatMatches(preferences, services, record, every);
    if (off && saved) backup_.forget();
    return off;
}

bool SystemProxyForwarding::turnOffWhatMatches(platform::INetworkPreferences& preferences,
                                               const std::vector<platform::NetworkService>& services,
                                               const ForwardingRecord& record,
                                               const std::vector<std::string>& desktops) {
    bool ok = true;
    for (const auto& desktop : preferences.sessionDesktops()) {
        if (std::find(desktops.begin(), desktops.end(), desktop.key) == desktops.end()) continue;
        std::vector<platform::NetworkService> ours;
        for (const auto& service : services) {
            if (!service.serviceID || !desktop.preferences->hasProxiesProtocol(*service.serviceID)) continue;
            if (record.matches(desktop.key, desktop.preferences->proxiesConfiguration(*service.serviceID))) {
                ours.push_back(service);
            }
        }
        if (ours.empty()) continue;
        logger_->logMessage("The system proxy still points at the local proxy of an earlier run; turning it off");
        ok = turnOffRecorded(desktop, ours) && ok;
    }
    return ok;
}

}  // namespace vlx
