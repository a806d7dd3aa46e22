/*
 * Each forwarding, startup and repair call is appended to a log under the mutex and read back as a
 * copy. The public switches failForwarding, failDisabled, vpnActive and vpnGate decide the
 * answers. The async variants complete at once from the synchronous ones, except that a valid
 * vpnGate defers the VPN answer to the thread that waits on the future.
 */
#include "doubles/ScriptedSystemSettingsManager.h"

namespace vlx::test {

bool ScriptedSystemSettingsManager::setSystemTrafficForwarding(SystemTrafficForwarding mode, int port) {
    {
        std::lock_guard lock(mutex_);
        forwarding_.push_back({mode, port});
    }
    // With failForwarding set, a non-DISABLED mode shows a warning tool tip when callbacks exist
    // and returns false; failDisabled fails only DISABLED, and shows nothing.
    if (failForwarding && mode != SystemTrafficForwarding::DISABLED) {
        if (uiCallbacks_) uiCallbacks_->showToolTip("SystemTrafficForwardingError", ToolTipType::warning);
        return false;
    }
    return !(failDisabled && mode == SystemTrafficForwarding::DISABLED);
}

std::future<bool> ScriptedSystemSettingsManager::setSystemTrafficForwardingAsync(SystemTrafficForwarding mode,
                                                                                 int port) {
    std::promise<bool> result;
    result.set_value(setSystemTrafficForwarding(mode, port));
    return result.get_future();
}

bool ScriptedSystemSettingsManager::repairForwardingLeftBehind() {
    std::lock_guard lock(mutex_);
    // Stores how many forwarding calls were logged so far (2 after two calls), and
    // forgetForwardingCalls resets that count.
    repairs_.push_back(forwarding_.size());
    return true;
}

std::vector<size_t> ScriptedSystemSettingsManager::repairs() const {
    std::lock_guard lock(mutex_);
    return repairs_;
}

void ScriptedSystemSettingsManager::setStartup(bool enabled) {
    std::lock_guard lock(mutex_);
    startup_.push_back(enabled);
}

void ScriptedSystemSettingsManager::repairStartAtLogin(VlxSettings& settings) {
    std::lock_guard lock(mutex_);
    startupRepairs_.push_back(settings.autostart());
}

std::vector<bool> ScriptedSystemSettingsManager::startupRepairs() const {
    std::lock_guard lock(mutex_);
    return startupRepairs_;
}

std::future<bool> ScriptedSystemSettingsManager::isVpnConnectedAsync() {
    if (vpnGate.valid()) {
        // Answered on the waiting thread once the gate opens, as a slow scan would be.
        return std::async(std::launch::deferred, [this, gate = vpnGate] {
            gate.wait();
            return isVpnConnected();
        });
    }
    std::promise<bool> result;
    result.set_value(isVpnConnected());
    return result.get_future();
}

void ScriptedSystemSettingsManager::forgetForwardingCalls() {
    std::lock_guard lock(mutex_);
    forwarding_.clear();
}

std::vector<ScriptedSystemSettingsManager::Forwarding> ScriptedSystemSettingsManager::forwardingCalls() const {
    std::lock_guard lock(mutex_);
    return forwarding_;
}

std::vector<bool> ScriptedSystemSettingsManager::startupCalls() const {
    std::lock_guard lock(mutex_);
    return startup_;
}

std::vector<std::string> ScriptedSystemSettingsManager::changes() const {
    std::vector<std::string> out;
    for (const auto& call : forwardingCalls())
        out.push_back(std::string(rawValue(call.mode)) + ":" + std::to_string(call.port));
    return out;
}

}  // namespace vlx::test
