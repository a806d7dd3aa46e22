#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/ILogger.h"
#include "platform/INetworkPreferences.h"
#include "settings/SystemTrafficForwarding.h"

namespace vlx {

// Writes what one forwarding mode sets into every service's proxies configuration of a
// locked preferences session, and tells settings that send traffic to the local proxy.
class ForwardingModeWriter {
public:
    explicit ForwardingModeWriter(std::shared_ptr<ILogger> logger);

    // Edits every service for mode, commits and applies, logging each failure; keys the
    // mode does not own stay as they are.
    bool writeMode(platform::INetworkPreferences& preferences, const std::vector<platform::NetworkService>& services,
                   SystemTrafficForwarding mode, int port) const;
    // writeMode in two steps, so that what a change will write can be recorded before it is:
    // the edits, each service that cannot hold them logged; then commit and apply.
    void stageMode(platform::INetworkPreferences& preferences, const std::vector<platform::NetworkService>& services,
                   SystemTrafficForwarding mode, int port) const;
    enum class Committed { yes, refused, notApplied };
    Committed commitMode(platform::INetworkPreferences& preferences, SystemTrafficForwarding mode) const;
    // The success line for mode: "Traffic forwarding settings updated successfully (PAC)".
    void logUpdated(SystemTrafficForwarding mode) const;

    // Whether a service's proxies configuration sends traffic to the local proxy: our PAC
    // path on 127.0.0.1 at any port, or an HTTP or HTTPS proxy at 127.0.0.1 and port.
    static bool pointsAtLocalProxy(const nlohmann::json& configuration, int port);
    // Whether any service with proxies does.
    static bool pointsAtLocalProxy(platform::INetworkPreferences& preferences,
                                   const std::vector<platform::NetworkService>& services, int port);

private:
    const std::shared_ptr<ILogger> logger_;
};

}  // namespace vlx
