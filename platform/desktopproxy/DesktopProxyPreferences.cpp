/*
 * Combines one INetworkPreferences per desktop into a single set of proxy preferences. Reads come
 * from the first part in the session, while edits, commits and applies go to every part in the
 * session. handedOut_ keeps, per service, the configuration last read or set, so a later set can
 * tell which per-desktop keys the caller actually changed. Locks are taken in part order and
 * released in reverse; snapshots hold each part under its snapshot key.
 */
#include "platform/desktopproxy/DesktopProxyPreferences.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <sstream>

#include "platform/desktopproxy/GnomeProxyPreferences.h"
#include "platform/desktopproxy/KdePlasmaProxyPreferences.h"

namespace vlx::platform {

namespace {
// Keys that a change of mode leaves as it finds them belong to each desktop: a change that
// did not touch them keeps every desktop's own.
const char* const keptPerDesktop[] = {ProxyKeys::exceptionsList, ProxyKeys::excludeSimpleHostnames};

// A missing key yields null, so an absent key and an explicit null compare as equal.
nlohmann::json valueAt(const nlohmann::json& configuration, const char* key) {
    auto it = configuration.find(key);
    return it != configuration.end() ? *it : nlohmann::json();
}
}  // namespace

DesktopProxyPreferences::DesktopProxyPreferences(std::vector<Part> parts, Reporter reporter)
    : parts_(std::move(parts)), reporter_(std::move(reporter)) {}

DesktopProxyPreferences::~DesktopProxyPreferences() { unlock(); }

// Both parts are always built, also one outside the session, so snapshotDesktops can still put
// back a snapshot taken elsewhere; inSession only decides which take part in edits. Example: no
// proxy schema and XDG_CURRENT_DESKTOP unset gives nullptr.
std::unique_ptr<DesktopProxyPreferences> DesktopProxyPreferences::forThisSession(Reporter reporter) {
    auto gnome =
        std::make_unique<GnomeProxyPreferences>(GnomeProxyPreferences::proxySchema, "/sys/class/net", "", reporter);
    const bool gnomeInSession = gnome->proxiesAvailable();
    const char* currentDesktop = std::getenv("XDG_CURRENT_DESKTOP");
    const bool kdeInSession = namesKde(currentDesktop ? currentDesktop : "");
    if (!gnomeInSession && !kdeInSession) return nullptr;

    KdePlasmaProxyPreferences::Options kdeOptions;
    kdeOptions.reporter = reporter;
    std::vector<Part> parts;
    // GNOME goes first, which makes it the part reads come from and the one that receives a set
    // configuration unchanged.
    parts.push_back({"GNOME", "gnome", std::move(gnome), gnomeInSession});
    parts.push_back(
        {"KDE Plasma", "kde", std::make_unique<KdePlasmaProxyPreferences>(std::move(kdeOptions)), kdeInSession});
    return std::make_unique<DesktopProxyPreferences>(std::move(parts), std::move(reporter));
}

bool DesktopProxyPreferences::namesKde(const std::string& currentDesktop) {
    std::stringstream names(currentDesktop);
    std::string name;
    // Example: "ubuntu:GNOME" yields "ubuntu" and "gnome", so false; "KDE" lowers to "kde", so
    // true.
    while (std::getline(names, name, ':')) {
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        if (name == "kde") return true;
    }
    return false;
}

bool DesktopProxyPreferences::lock(bool wait) {
    // Every desktop's, in one order, so two sessions never hold one each while waiting.
    for (size_t i = 0; i < parts_.size(); ++i) {
        if (std::find(locked_.begin(), locked_.end(), i) != locked_.end()) continue;
        if (!parts_[i].preferences->lock(wait)) {
            // unlock releases every held part, also those taken by earlier calls, and skipping
            // held parts above keeps a repeated lock from taking one twice.
            unlock();
            return false;
        }
        locked_.push_back(i);
    }
    return true;
}

void DesktopProxyPreferences::unlock() {
    for (auto it = locked_.rbegin(); it != locked_.rend(); ++it) parts_[*it].preferences->unlock();
    locked_.clear();
}

std::optional<std::vector<NetworkService>> DesktopProxyPreferences::copyAllServices() {
    for (auto& part : parts_) {
        // The first part in the session answers alone: its nullopt is returned as is, without
        // trying the next.
        if (part.inSession) return part.preferences->copyAllServices();
    }
    return std::nullopt;
}

bool DesktopProxyPreferences::hasProxiesProtocol(const std::string& serviceID) {
    return std::any_of(parts_.begin(), parts_.end(),
                       [&](Part& part) { return part.inSession && part.preferences->hasProxiesProtocol(serviceID); });
}

nlohmann::json DesktopProxyPreferences::proxiesConfiguration(const std::string& serviceID) {
    for (auto& part : parts_) {
        if (!part.inSession || !part.preferences->hasProxiesProtocol(serviceID)) continue;
        auto configuration = part.preferences->proxiesConfiguration(serviceID);
        // Recorded as the base that the next setProxiesConfiguration for this service compares
        // against.
        handedOut_[serviceID] = configuration;
        return configuration;
    }
    return nullptr;
}

bool DesktopProxyPreferences::setProxiesConfiguration(const std::string& serviceID,
                                                      const nlohmann::json& configuration) {
    auto base = handedOut_.find(serviceID);
    bool first = true, any = false, ok = true;
    for (auto& part : parts_) {
        if (!part.inSession || !part.preferences->hasProxiesProtocol(serviceID)) continue;
        nlohmann::json own = configuration;
        // The first part, and every part when nothing was handed out or the configuration is not
        // an object, receives the configuration unchanged.
        if (!first && base != handedOut_.end() && configuration.is_object()) {
            const auto mine = part.preferences->proxiesConfiguration(serviceID);
            for (const char* key : keptPerDesktop) {
                // A key the caller changed goes to every part as given. Example: handed out
                // exceptions ["a"], set with ["a"] again: unchanged, so KDE keeps its own ["b"];
                // set with ["c"]: KDE gets ["c"].
                if (valueAt(configuration, key) != valueAt(base->second, key)) continue;
                if (mine.is_object() && mine.contains(key)) {
                    own[key] = mine[key];
                } else {
                    // A part with no value of its own gets the key removed rather than the first
                    // part's value.
                    own.erase(key);
                }
            }
        }
        first = false;
        any = true;
        // A failing part does not stop the others; the result turns false.
        if (!part.preferences->setProxiesConfiguration(serviceID, own)) {
            reporter_("The " + part.desktop + " proxy settings cannot hold the configuration of " + serviceID);
            ok = false;
        }
    }
    // Recorded even after a failure or when no part carries the service, so the next set compares
    // against this configuration.
    handedOut_[serviceID] = configuration;
    return any && ok;
}

bool DesktopProxyPreferences::commitChanges() {
    return inEverySessionPart(&INetworkPreferences::commitChanges, "write");
}

bool DesktopProxyPreferences::applyChanges() { return inEverySessionPart(&INetworkPreferences::applyChanges, "apply"); }

bool DesktopProxyPreferences::inEverySessionPart(bool (INetworkPreferences::*step)(), const char* verb) {
    bool ok = true;
    for (auto& part : parts_) {
        // Calls step through the member pointer; parts outside the session are skipped, and a
        // success moves on without a report.
        if (!part.inSession || ((*part.preferences).*step)()) continue;
        reporter_(std::string("Failed to ") + verb + " the " + part.desktop + " proxy settings");
        ok = false;
    }
    return ok;
}

std::optional<nlohmann::json> DesktopProxyPreferences::desktopProxySnapshot() {
    nlohmann::json snapshot = nlohmann::json::object();
    for (auto& part : parts_) {
        if (!part.inSession) {
            // Null marks a desktop outside the session; restoreDesktopProxySnapshot skips null
            // entries.
            snapshot[part.snapshotKey] = nullptr;
            continue;
        }
        // Through the interface: each desktop keeps its own terms.
        auto own = part.preferences->desktopProxySnapshot();
        if (!own) {
            reporter_("Failed to read the " + part.desktop + " proxy settings");
            // One unreadable desktop drops the whole snapshot, so no partial one is returned.
            return std::nullopt;
        }
        snapshot[part.snapshotKey] = std::move(*own);
    }
    return snapshot;
}

bool DesktopProxyPreferences::restoreDesktopProxySnapshot(const nlohmann::json& snapshot) {
    if (!snapshot.is_object()) {
        reporter_("Failed to restore the desktop proxy settings: the saved settings are not an object");
        return false;
    }
    bool ok = true;
    for (auto& part : parts_) {
        auto own = snapshot.find(part.snapshotKey);
        // A part is restored whether in the session or not; a missing or null entry leaves that
        // desktop untouched.
        if (own == snapshot.end() || own->is_null()) continue;
        if (part.preferences->restoreDesktopProxySnapshot(*own)) continue;
        reporter_("Failed to restore the " + part.desktop + " proxy settings");
        ok = false;
    }
    return ok;
}

std::vector<SessionDesktop> DesktopProxyPreferences::snapshotDesktops() {
    std::vector<SessionDesktop> desktops;
    for (auto& part : parts_) desktops.push_back({part.snapshotKey, part.preferences.get()});
    return desktops;
}

std::vector<SessionDesktop> DesktopProxyPreferences::sessionDesktops() {
    std::vector<SessionDesktop> desktops;
    for (auto& part : parts_) {
        if (part.inSession) desktops.push_back({part.snapshotKey, part.preferences.get()});
    }
    return desktops;
}

}  // namespace vlx::platform
