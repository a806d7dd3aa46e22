#pragma once

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "connection/IUICallbacks.h"
#include "system/ISystemSettingsManager.h"

namespace vlx::test {

// A system-settings manager that changes nothing on the machine: it records every call
// and answers the VPN question from a switch the test sets.
class ScriptedSystemSettingsManager : public ISystemSettingsManager {
public:
    struct Forwarding {
        SystemTrafficForwarding mode;
        int port;
    };

    explicit ScriptedSystemSettingsManager(std::shared_ptr<IUICallbacks> uiCallbacks = nullptr)
        : uiCallbacks_(std::move(uiCallbacks)) {}

    bool setSystemTrafficForwarding(SystemTrafficForwarding mode, int port) override;
    std::future<bool> setSystemTrafficForwardingAsync(SystemTrafficForwarding mode, int port) override;
    void setStartup(bool enabled) override;
    void repairStartAtLogin(VlxSettings& settings) override;
    bool isVpnConnected() override {
        ++vpnChecks;
        return vpnActive.load();
    }
    std::future<bool> isVpnConnectedAsync() override;
    nlohmann::json getVpnStatus() override { return {{"connected", vpnActive.load()}}; }
    bool repairForwardingLeftBehind() override;

    const std::shared_ptr<IUICallbacks>& uiCallbacks() const { return uiCallbacks_; }
    std::vector<Forwarding> forwardingCalls() const;
    // Forgets the forwarding calls so far (those made while the back end was built).
    void forgetForwardingCalls();
    // The forwarding calls as "mode:port" ("disabled:0", "pac:40440"), in order.
    std::vector<std::string> changes() const;
    std::vector<bool> startupCalls() const;
    // The stored choice each start-at-login repair found, in order.
    std::vector<bool> startupRepairs() const;
    // How many forwarding calls came before each repair, in order.
    std::vector<size_t> repairs() const;

    std::atomic<bool> vpnActive{false};
    std::atomic<int> vpnChecks{0};
    std::atomic<bool> failForwarding{false};  // a failed non-DISABLED mode warns through the callbacks
    std::atomic<bool> failDisabled{false};    // turning the desktop's proxy off fails, silently
    // When valid, the asynchronous VPN answer waits until it opens; set before use.
    std::shared_future<void> vpnGate;

private:
    std::shared_ptr<IUICallbacks> uiCallbacks_;
    mutable std::mutex mutex_;
    std::vector<Forwarding> forwarding_;
    std::vector<bool> startup_;
    std::vector<bool> startupRepairs_;
    std::vector<size_t> repairs_;
};

}  // namespace vlx::test
