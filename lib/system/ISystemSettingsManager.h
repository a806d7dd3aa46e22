#pragma once

#include <future>

#include <nlohmann/json.hpp>

#include "settings/SystemTrafficForwarding.h"
#include "settings/VlxSettings.h"

namespace vlx {

// The operating-system integration: system proxy, start at login, VPN state.
class ISystemSettingsManager {
public:
    virtual ~ISystemSettingsManager() = default;
    // Applies the mode to every network service on the caller's thread; false on any failure.
    virtual bool setSystemTrafficForwarding(SystemTrafficForwarding mode, int port) = 0;
    // The same on a user-initiated worker.
    virtual std::future<bool> setSystemTrafficForwardingAsync(SystemTrafficForwarding mode, int port) = 0;
    // Registers or removes the application as a login item.
    virtual void setStartup(bool enabled) = 0;
    // At start-up: brings the start-at-login registration in line with the stored choice,
    // written anew for this installation when the choice is on. When none can be made the
    // choice is stored off, so the switch never shows on while nothing would start.
    virtual void repairStartAtLogin(VlxSettings& settings) = 0;
    virtual bool isVpnConnected() = 0;
    virtual std::future<bool> isVpnConnectedAsync() = 0;
    // "connected" always; "interfaces", "type", "addresses" while a VPN is up.
    virtual nlohmann::json getVpnStatus() = 0;
    // At start-up, before any other change: undoes what an earlier run that did not end
    // cleanly left in the system proxy settings. False when they could not be reached.
    virtual bool repairForwardingLeftBehind() = 0;
};

}  // namespace vlx
