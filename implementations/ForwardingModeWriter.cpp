/*
 * Turns a forwarding mode into an ordered list of key edits and writes it into the proxies
 * configuration of each service that has one, then commits and applies the preferences session.
 * editsFor builds the list from ForwardingRecord::entryFor, so the values written are the ones the
 * record keeps. stageMode merges the edits into each service's existing configuration and leaves
 * every other key as it is. commitMode then tells a refused commit apart from a commit that was
 * not applied. pointsAtLocalProxy reads configurations back and reports whether any of them sends
 * traffic to the local proxy, either through the PAC script or through an HTTP or HTTPS proxy.
 */
#include "implementations/ForwardingModeWriter.h"

#include <tuple>

#include "core/LocalProxyAddress.h"
#include "implementations/ForwardingRecord.h"
#include "platform/desktopproxy/ProxyConfigurationValues.h"

namespace vlx {

namespace {
using SystemTrafficForwarding::DISABLED;
using SystemTrafficForwarding::GLOBAL;
using SystemTrafficForwarding::PAC;

// One step of editing a service's proxies configuration: store value at key, or, with a
// null value, remove the key.
struct Edit {
    const char* key;
    // A JSON null here means the key is removed, so these edits cannot store an explicit null in a
    // configuration.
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
    // The named null makes the lists read as removals, because stageMode erases any key whose
    // value is null.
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
    // PAC turns off all three manual proxies and removes their hosts and ports before it enables
    // the script, so no manual proxy is left beside it.
    case PAC:
        edits = {{httpEnable, 0}, {httpsEnable, 0}, {socksEnable, 0}};
        removeHostsAndPorts(edits);
        edits.push_back({autoConfigEnable, 1});
        edits.push_back({autoConfigURLString, set.pacURL});
        return edits;
    case DISABLED: break;
    }
    // DISABLED reaches this point, and so does any value not handled above. Every proxy and the
    // script are turned off, and their values are removed.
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
    // Any mode other than GLOBAL or PAC is named "disabled", matching the edits editsFor gives it.
    return "disabled";
}
}  // namespace

ForwardingModeWriter::ForwardingModeWriter(std::shared_ptr<ILogger> logger) : logger_(std::move(logger)) {}

bool ForwardingModeWriter::writeMode(platform::INetworkPreferences& preferences,
                                     const std::vector<platform::NetworkService>& services,
                                     SystemTrafficForwarding mode, int port) const {
    // The result depends only on commit and apply. A service that could not take its edits is
    // logged during staging but does not make this false.
    stageMode(preferences, services, mode, port);
    return commitMode(preferences, mode) == Committed::yes;
}

void ForwardingModeWriter::stageMode(platform::INetworkPreferences& preferences,
                                     const std::vector<platform::NetworkService>& services,
                                     SystemTrafficForwarding mode, int port) const {
    const auto edits = editsFor(mode, port);
    for (const auto& service : services) {
        // A service with no ID or no proxies protocol is skipped without being edited or logged.
        if (!service.serviceID || !preferences.hasProxiesProtocol(*service.serviceID)) continue;
        nlohmann::json configuration = preferences.proxiesConfiguration(*service.serviceID);
        // A missing or non-object configuration starts out empty, so it ends up holding only the
        // mode's keys.
        if (!configuration.is_object()) configuration = nlohmann::json::object();
        // Edits are applied in list order, and erasing a key that is not there changes nothing.
        for (const auto& edit : edits) {
            if (edit.value.is_null()) {
                configuration.erase(edit.key);
            } else {
                configuration[edit.key] = edit.value;
            }
        }
        // A failure is logged and the loop goes on to the next service, so one bad service does
        // not stop the others.
        if (!preferences.setProxiesConfiguration(*service.serviceID, configuration)) {
            logger_->logMessage("Failed to set network configuration for service");
        }
    }
}

ForwardingModeWriter::Committed ForwardingModeWriter::commitMode(platform::INetworkPreferences& preferences,
                                                                 SystemTrafficForwarding mode) const {
    // refused means nothing was committed. notApplied means the commit went through but applying
    // it failed. Callers get these as separate outcomes.
    if (!preferences.commitChanges()) {
        logger_->logMessage("Failed to commit traffic forwarding settings change");
        return Committed::refused;
    }
    if (!preferences.applyChanges()) {
        logger_->logMessage("Failed to apply network settings change");
        return Committed::notApplied;
    }
    logUpdated(mode);
    return Committed::yes;
}

void ForwardingModeWriter::logUpdated(SystemTrafficForwarding mode) const {
    logger_->logMessage("Traffic forwarding settings updated successfully (" + modeName(mode) + ")");
}

bool ForwardingModeWriter::pointsAtLocalProxy(const nlohmann::json& configuration, int port) {
    using namespace platform::ProxyKeys;
    if (!configuration.is_object()) return false;
    auto flag = [&](const char* key) { return platform::ProxyConfigurationValues::isFlagSet(configuration, key); };
    auto text = [&](const char* key) {
        auto it = configuration.find(key);
        return it != configuration.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    auto number = [&](const char* key) {
        auto it = configuration.find(key);
        // A port that is missing or not an integer reads as -1, so a port stored as text or as a
        // float does not match.
        return it != configuration.end() && it->is_number_integer() ? it->get<long long>() : -1;
    };
    // The PAC case goes by LocalProxyAddress::isPacUrl alone and ignores the port argument.
    if (flag(autoConfigEnable) && LocalProxyAddress::isPacUrl(text(autoConfigURLString))) return true;
    // Only HTTP and HTTPS are checked, because these are the proxies GLOBAL points at the local
    // proxy.
    for (auto [enable, host, portKey] :
         {std::tuple{httpEnable, httpProxy, httpPort}, std::tuple{httpsEnable, httpsProxy, httpsPort}}) {
        // For example, with port 40440, an enabled HTTP proxy at LocalProxyAddress::host on port
        // 40440 matches. The same proxy on port 40441, or with its enable flag off, does not.
        if (flag(enable) && text(host) == LocalProxyAddress::host && number(portKey) == port) return true;
    }
    return false;
}

bool ForwardingModeWriter::pointsAtLocalProxy(platform::INetworkPreferences& preferences,
                                              const std::vector<platform::NetworkService>& services, int port) {
    for (const auto& service : services) {
        if (!service.serviceID || !preferences.hasProxiesProtocol(*service.serviceID)) continue;
        // Returns at the first service that matches. A service with no ID or no proxies protocol
        // is never examined.
        if (pointsAtLocalProxy(preferences.proxiesConfiguration(*service.serviceID), port)) return true;
    }
    return false;
}

}  // namespace vlx
