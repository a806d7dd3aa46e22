#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vlx::platform {

// Keys of a service's proxies configuration. Enable flags and ports are integers, hosts
// and URLs strings, the exceptions an array of strings.
namespace ProxyKeys {
inline constexpr const char* httpEnable = "HTTPEnable";
inline constexpr const char* httpProxy = "HTTPProxy";
inline constexpr const char* httpPort = "HTTPPort";
inline constexpr const char* httpsEnable = "HTTPSEnable";
inline constexpr const char* httpsProxy = "HTTPSProxy";
inline constexpr const char* httpsPort = "HTTPSPort";
inline constexpr const char* socksEnable = "SOCKSEnable";
inline constexpr const char* socksProxy = "SOCKSProxy";
inline constexpr const char* socksPort = "SOCKSPort";
inline constexpr const char* autoConfigEnable = "ProxyAutoConfigEnable";
inline constexpr const char* autoConfigURLString = "ProxyAutoConfigURLString";
inline constexpr const char* excludeSimpleHostnames = "ExcludeSimpleHostnames";
inline constexpr const char* exceptionsList = "ExceptionsList";
}  // namespace ProxyKeys

// Interface types a network service can have.
namespace InterfaceType {
inline constexpr const char* ppp = "PPP";
inline constexpr const char* ipsec = "IPSec";
inline constexpr const char* vpn = "VPN";
inline constexpr const char* ethernet = "Ethernet";
inline constexpr const char* ieee80211 = "IEEE80211";
inline constexpr const char* loopback = "Loopback";
}  // namespace InterfaceType

// One network service; any part may be unknown.
struct NetworkService {
    std::optional<std::string> serviceID;
    std::optional<std::string> interfaceName;  // absent: the service has no interface
    std::optional<std::string> interfaceType;
};

class INetworkPreferences;

// One desktop's settings within a session that edits several desktops as one.
struct SessionDesktop {
    std::string key;                   // its place in a snapshot: "gnome", "kde"
    INetworkPreferences* preferences;  // the session's own part, under the session's lock
};

// One session over the machine's network preferences: its services and their proxies
// configuration. Edits stay in the session until commitChanges().
class INetworkPreferences {
public:
    virtual ~INetworkPreferences() = default;

    // Takes the preferences lock, waiting for it when wait is true; true when held.
    virtual bool lock(bool wait) = 0;
    // Releases the lock taken by lock().
    virtual void unlock() = 0;
    // Every network service, enabled or not; nothing when they cannot be listed.
    virtual std::optional<std::vector<NetworkService>> copyAllServices() = 0;
    // Whether the service has a proxies configuration at all.
    virtual bool hasProxiesProtocol(const std::string& serviceID) = 0;
    // The service's current proxies configuration (as edited in this session); null when it has none.
    virtual nlohmann::json proxiesConfiguration(const std::string& serviceID) = 0;
    // Stores an edited configuration in the session; false when it cannot be held.
    virtual bool setProxiesConfiguration(const std::string& serviceID, const nlohmann::json& configuration) = 0;
    // Writes the session's edits to the system store; false when they did not arrive there.
    virtual bool commitChanges() = 0;
    // Makes committed edits take effect.
    virtual bool applyChanges() = 0;
    // The desktop's own proxy configuration, whole and in its own terms, so that it can be
    // saved before we change it and put back afterwards; nothing when it cannot be read.
    virtual std::optional<nlohmann::json> desktopProxySnapshot() { return std::nullopt; }
    // Writes a snapshot taken by desktopProxySnapshot() back and reads it back; false when it did not arrive.
    virtual bool restoreDesktopProxySnapshot(const nlohmann::json& snapshot) {
        (void)snapshot;
        return false;
    }
    // The keys the staged edits will write on commit, in the terms of a snapshot and with
    // the values they will hold; keys the edits leave alone are not in it. Nothing when
    // nothing is staged or the desktop cannot tell.
    virtual std::optional<nlohmann::json> stagedDesktopProxyValues() { return std::nullopt; }
    // Each desktop of the session, for work that must look at each one alone; a session
    // over a single desktop is its own only part, "desktop".
    virtual std::vector<SessionDesktop> sessionDesktops() { return {{"desktop", this}}; }
    // Each desktop whose saved snapshot can be put back, also one this session is not on.
    virtual std::vector<SessionDesktop> snapshotDesktops() { return sessionDesktops(); }
};

// Opens a preferences session under a client name; nullptr when none can be opened.
using NetworkPreferencesOpener = std::function<std::unique_ptr<INetworkPreferences>(const std::string& name)>;

}  // namespace vlx::platform
