/*
 * Answers whether a VPN is up in two passes through the injected openers. scanServicesForVpn walks
 * the configured services and, for each one of a VPN-like type, asks the dynamic store whether its
 * IPv4 state holds addresses. When none qualifies, checkActiveVpnInterfaces falls back to the live
 * IPv4 states and their interface names. getVpnStatus reads only those live states and builds a
 * JSON summary. Each check opens its handles through the openers, so the detector keeps no handle
 * between calls.
 */
#include "system/VpnDetector.h"

#include <array>
#include <string_view>

#include "core/TaskExecutor.h"
#include "platform/desktopproxy/GnomeProxyPreferences.h"
#include "platform/network/IfaddrsDynamicStore.h"

namespace vlx {

namespace {
// Matches the IPv4 state key of every service; both the fallback scan and the status report list
// keys with it.
constexpr const char* ipv4StatePattern = "State:/Network/Service/.*/IPv4";

bool isVpnLikeType(const std::string& type) {
    using namespace platform::InterfaceType;
    return type == ppp || type == ipsec || type == vpn;
}

bool isVpnLikeInterfaceName(std::string_view name) {
    // A prefix match, so utun3, ppp0 and tun1 all count, as does any other name merely starting
    // with these letters.
    for (std::string_view prefix : {"utun", "ppp", "ipsec", "tun"}) {
        if (name.starts_with(prefix)) return true;
    }
    return false;
}

// The interface name of a service's IPv4 state, when the value has one.
std::optional<std::string> interfaceNameOf(const std::optional<nlohmann::json>& value) {
    if (!value || !value->is_object()) return std::nullopt;
    auto it = value->find("InterfaceName");
    if (it == value->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Addresses go into the status only when every element is a string, so a malformed value is left
// out rather than passed on.
bool isListOfStrings(const nlohmann::json& value) {
    if (!value.is_array()) return false;
    for (const auto& v : value) {
        if (!v.is_string()) return false;
    }
    return true;
}
}  // namespace

VpnDetector::VpnDetector(std::shared_ptr<ILogger> logger, platform::NetworkPreferencesOpener openPreferences,
                         platform::DynamicStoreOpener openDynamicStore)
    : logger_(std::move(logger)),
      openPreferences_(std::move(openPreferences)),
      openDynamicStore_(std::move(openDynamicStore)) {
    if (!openPreferences_) {
        // Listing services needs no proxy settings, so a desktop without GNOME's schema still answers.
        openPreferences_ = [](const std::string&) { return std::make_unique<platform::GnomeProxyPreferences>(); };
    }
    if (!openDynamicStore_) {
        openDynamicStore_ = [](const std::string&) -> std::unique_ptr<platform::IDynamicStore> {
            return platform::IfaddrsDynamicStore::open();
        };
    }
}

void VpnDetector::log(const std::string& message) const {
    if (logger_) logger_->logMessage(message);
}

bool VpnDetector::isVpnConnected() const { return scanServicesForVpn(); }

std::future<bool> VpnDetector::isVpnConnectedAsync() const {
    // The task keeps its own copy: it may outlive this detector.
    return TaskExecutor::shared().run(TaskExecutor::Priority::userInitiated,
                                      [self = *this] { return self.scanServicesForVpn(); });
}

nlohmann::json VpnDetector::getVpnStatus() const { return vpnStatusFromStore(); }

bool VpnDetector::scanServicesForVpn() const {
    // A missing preferences handle or service list ends the scan with false, without trying the
    // interface fallback.
    auto preferences = openPreferences_(clientName);
    if (!preferences) {
        log("Failed to create SystemConfiguration preferences");
        return false;
    }
    auto services = preferences->copyAllServices();
    if (!services) {
        log("Failed to get network services");
        return false;
    }
    for (const auto& service : *services) {
        // Services lacking a name, type or ID cannot be checked against the store; they are
        // skipped, not treated as failures.
        if (!service.interfaceName || !service.interfaceType) continue;
        if (!isVpnLikeType(*service.interfaceType)) continue;
        if (!service.serviceID) continue;
        // The first active VPN-like service ends the scan; the interface fallback runs only when
        // no such service is active.
        if (isServiceActive(*service.serviceID)) {
            log(*service.interfaceType + " connection detected");
            return true;
        }
    }
    return checkActiveVpnInterfaces();
}

bool VpnDetector::isServiceActive(const std::string& serviceID) const {
    // Opens a new store handle for each service checked. The service counts as active only when
    // its IPv4 state is an object with an Addresses key.
    auto store = openDynamicStore_(clientName);
    if (!store) return false;
    auto value = store->copyValue("State:/Network/Service/" + serviceID + "/IPv4");
    return value && value->is_object() && value->contains("Addresses");
}

bool VpnDetector::checkActiveVpnInterfaces() const {
    auto store = openDynamicStore_(clientName);
    if (!store) return false;
    auto keys = store->copyKeyList(ipv4StatePattern);
    if (!keys) return false;
    for (const auto& key : *keys) {
        auto name = interfaceNameOf(store->copyValue(key));
        if (name && isVpnLikeInterfaceName(*name)) {
            log("Active VPN interface detected: " + *name);
            return true;
        }
    }
    return false;
}

nlohmann::json VpnDetector::vpnStatusFromStore() const {
    nlohmann::json status = {{"connected", false}};
    auto store = openDynamicStore_(clientName);
    if (!store) return status;
    auto keys = store->copyKeyList(ipv4StatePattern);
    if (!keys) return status;
    std::vector<std::string> interfaces;
    for (const auto& key : *keys) {
        auto value = store->copyValue(key);
        auto name = interfaceNameOf(value);
        if (!name || !isVpnLikeInterfaceName(*name)) continue;
        interfaces.push_back(*name);
        status["connected"] = true;
        auto addresses = value->find("Addresses");
        if (addresses != value->end() && isListOfStrings(*addresses)) status["addresses"] = *addresses;
    }
    if (!interfaces.empty()) {
        const std::string& first = interfaces.front();
        // The type comes from the first matching interface only: utun3 gives utun, ppp0 gives ppp,
        // and any other prefix gives ipsec.
        status["type"] = first.starts_with("utun") ? "utun" : first.starts_with("ppp") ? "ppp" : "ipsec";
        status["interfaces"] = interfaces;
    }
    return status;
}

}  // namespace vlx
