#pragma once

#include <future>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "core/ILogger.h"
#include "platform/IDynamicStore.h"
#include "platform/INetworkPreferences.h"

namespace vlx {

// Tells whether a VPN is active, from the configured network services and the live
// interface state. Changes nothing, keeps no state, may be used from several threads.
class VpnDetector {
public:
    // The client name of every handle it opens.
    static constexpr const char* clientName = "VpnDetector";

    // Without a logger it answers the same and writes nothing. Absent openers mean the
    // machine's own services and interfaces.
    explicit VpnDetector(std::shared_ptr<ILogger> logger, platform::NetworkPreferencesOpener openPreferences = {},
                         platform::DynamicStoreOpener openDynamicStore = {});

    // The VPN scan, on the caller's thread.
    bool isVpnConnected() const;
    // The VPN scan on a user-initiated worker.
    std::future<bool> isVpnConnectedAsync() const;
    // "connected" always; "interfaces" and "type" when VPN-like interfaces are up, and
    // "addresses" of the last of them that has IPv4 addresses.
    nlohmann::json getVpnStatus() const;

private:
    bool scanServicesForVpn() const;
    bool isServiceActive(const std::string& serviceID) const;
    bool checkActiveVpnInterfaces() const;
    nlohmann::json vpnStatusFromStore() const;
    void log(const std::string& message) const;

    std::shared_ptr<ILogger> logger_;
    platform::NetworkPreferencesOpener openPreferences_;
    platform::DynamicStoreOpener openDynamicStore_;
};

}  // namespace vlx
