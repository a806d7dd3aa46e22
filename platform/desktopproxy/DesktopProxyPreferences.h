#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/INetworkPreferences.h"
#include "platform/desktopproxy/LineReporter.h"

namespace vlx::platform {

// The proxy settings of the user's desktop session: GNOME's, and on a KDE Plasma session
// KDE's as well, since GTK programs there still read GNOME's. Every edit goes to each of
// them, and a change counts as made only when it reached all of them.
class DesktopProxyPreferences : public INetworkPreferences {
public:
    using Reporter = LineReporter::Function;

    // One desktop's settings.
    struct Part {
        std::string desktop;      // named in failure reports: "GNOME", "KDE Plasma"
        std::string snapshotKey;  // its place in a snapshot: "gnome", "kde"
        std::unique_ptr<INetworkPreferences> preferences;
        bool inSession = true;  // false: only a saved snapshot of it is put back
    };

    // reporter receives every failure; absent: standard output.
    DesktopProxyPreferences(std::vector<Part> parts, Reporter reporter = {});
    ~DesktopProxyPreferences() override;
    DesktopProxyPreferences(const DesktopProxyPreferences&) = delete;
    DesktopProxyPreferences& operator=(const DesktopProxyPreferences&) = delete;

    // This session's settings: GNOME's when their schema is installed, KDE's when
    // $XDG_CURRENT_DESKTOP names KDE; nullptr when neither applies.
    static std::unique_ptr<DesktopProxyPreferences> forThisSession(Reporter reporter = {});
    // Whether an $XDG_CURRENT_DESKTOP value (a colon-separated list) names KDE, in any case.
    static bool namesKde(const std::string& currentDesktop);

    // Every desktop's lock, in order; none is kept when one cannot be taken.
    bool lock(bool wait) override;
    void unlock() override;
    // The services of the first desktop of the session.
    std::optional<std::vector<NetworkService>> copyAllServices() override;
    // Whether some desktop of the session carries the service's proxies.
    bool hasProxiesProtocol(const std::string& serviceID) override;
    // The configuration of the first desktop that carries the service.
    nlohmann::json proxiesConfiguration(const std::string& serviceID) override;
    // The first desktop receives the configuration as given; every other one receives
    // only what was changed from the configuration handed out, so its own values of keys
    // nobody touched (its exceptions, say) stay.
    bool setProxiesConfiguration(const std::string& serviceID, const nlohmann::json& configuration) override;
    // Commits each desktop, also after one has failed; false when any did.
    bool commitChanges() override;
    bool applyChanges() override;
    // {"gnome": ..., "kde": ...}: each desktop of the session in its own terms, null for a
    // desktop that is not; nothing when one of the session cannot be read.
    std::optional<nlohmann::json> desktopProxySnapshot() override;
    // Puts back each desktop's part that is not null; false when one did not arrive.
    bool restoreDesktopProxySnapshot(const nlohmann::json& snapshot) override;
    // Each desktop in the session, in order, under its snapshot key.
    std::vector<SessionDesktop> sessionDesktops() override;
    // Every desktop, in the session or not: a snapshot taken on another session is put back too.
    std::vector<SessionDesktop> snapshotDesktops() override;

private:
    // Runs step on each desktop of the session, also after one has failed; false when any
    // did, each failure reported as "Failed to <verb> the <desktop> proxy settings".
    bool inEverySessionPart(bool (INetworkPreferences::*step)(), const char* verb);
    std::vector<Part> parts_;
    LineReporter reporter_;
    std::vector<size_t> locked_;                       // indices of parts whose lock is held, in taking order
    std::map<std::string, nlohmann::json> handedOut_;  // per service, what the first desktop read
};

}  // namespace vlx::platform
