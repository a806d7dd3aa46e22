/*
 * Stands in for system settings. Forwarding changes are appended as text and startup requests as
 * booleans, and the VPN state is whatever the public vpn field holds.
 */
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "system/ISystemSettingsManager.h"

namespace vlx::test {

// Records forwarding changes as "disabled:0", "pac:40440"; answers a fixed VPN state.
class RecordingSystemSettingsManager : public ISystemSettingsManager {
public:
    bool setSystemTrafficForwarding(SystemTrafficForwarding mode, int port) override {
        std::lock_guard lock(mutex_);
        // The mode is rendered by rawValue and joined to the port by a colon; every change
        // succeeds.
        changes_.push_back(std::string(rawValue(mode)) + ":" + std::to_string(port));
        return true;
    }
    std::future<bool> setSystemTrafficForwardingAsync(SystemTrafficForwarding mode, int port) override {
        // The asynchronous form does the work on the calling thread and returns a future that is
        // already ready.
        std::promise<bool> p;
        p.set_value(setSystemTrafficForwarding(mode, port));
        return p.get_future();
    }
    void setStartup(bool enabled) override {
        std::lock_guard lock(mutex_);
        startup_.push_back(enabled);
    }
    // All three VPN queries read the same vpn flag at call time.
    bool isVpnConnected() override { return vpn; }
    std::future<bool> isVpnConnectedAsync() override {
        std::promise<bool> p;
        p.set_value(vpn);
        return p.get_future();
    }
    nlohmann::json getVpnStatus() override { return {{"connected", vpn}}; }

    std::vector<std::string> changes() const {
        std::lock_guard lock(mutex_);
        return changes_;
    }
    std::vector<bool> startupCalls() const {
        std::lock_guard lock(mutex_);
        return startup_;
    }
    bool vpn = false;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> changes_;
    std::vector<bool> startup_;
};

} // namespace vlx::test
