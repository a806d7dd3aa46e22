/*
 * Fakes the connection manager for tests. Each toggle flips a connected flag, updates the running
 * connection and system forwarding, and drives the UI callbacks, and every call's name is appended
 * to a log. The system-settings manager comes from the container's module at construction, so the
 * module must already hold one. The constructor disables forwarding at port 0 straight away.
 */
#include "doubles/RecordingConnectionManager.h"

#include <algorithm>

#include "di/VlxComponent.h"

namespace vlx::test {

RecordingConnectionManager::RecordingConnectionManager(std::shared_ptr<IUICallbacks> uiCallbacks)
    : uiCallbacks_(std::move(uiCallbacks)), systemSettingsManager_(VlxComponent::vlxModule()->systemSettingsManager()) {
    systemSettingsManager_->setSystemTrafficForwarding(SystemTrafficForwarding::DISABLED, 0);
}

std::optional<RunningConnection> RecordingConnectionManager::running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

void RecordingConnectionManager::setRunning(std::optional<RunningConnection> running) {
    std::lock_guard lock(mutex_);
    running_ = std::move(running);
}

void RecordingConnectionManager::record(const std::string& call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
}

std::vector<std::string> RecordingConnectionManager::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

size_t RecordingConnectionManager::count(const std::string& call) const {
    std::lock_guard lock(mutex_);
    return static_cast<size_t>(std::count(calls_.begin(), calls_.end(), call));
}

VlxStatus RecordingConnectionManager::toggleVantrel(const std::shared_ptr<VlxSettings>& settings,
                                                    bool showNotifications) {
    record("toggle");
    // When connected, teardown runs in this order: running cleared, forwarding disabled, idle
    // icon, proxy down. The tool-tip is shown only when notifications are asked for.
    if (connected_) {
        connected_ = false;
        setRunning(std::nullopt);
        systemSettingsManager_->setSystemTrafficForwarding(SystemTrafficForwarding::DISABLED, 0);
        uiCallbacks_->changeIcon(IconState::idle);
        uiCallbacks_->onProxyChanged(false);
        if (showNotifications) uiCallbacks_->showToolTip("Disconnected", ToolTipType::information);
        return VlxStatus::disconnected;
    }
    // When disconnected, the loading animation comes first. Then the running connection takes the
    // settings' port and link, and forwarding the settings' mode and port. Only after that are the
    // connected flag, the ok icon and proxy up set.
    uiCallbacks_->startLoadingAnimation();
    setRunning(RunningConnection{settings->port(), settings->credentialsLink()});
    systemSettingsManager_->setSystemTrafficForwarding(settings->systemTrafficForwarding(), settings->port());
    connected_ = true;
    uiCallbacks_->changeIcon(IconState::ok);
    uiCallbacks_->onProxyChanged(true);
    return VlxStatus::connected;
}

void RecordingConnectionManager::refreshConfig(const std::shared_ptr<VlxSettings>& /*settings*/) { record("refresh"); }

void RecordingConnectionManager::traceRoute(std::function<void()> onDiagnisticsCompleted) {
    record("trace");
    // Runs the completion synchronously on the calling thread.
    if (onDiagnisticsCompleted) onDiagnisticsCompleted();
}

void RecordingConnectionManager::onExit() {
    record("exit");
    // Unlike a toggle off, exit touches no UI callbacks.
    connected_ = false;
    setRunning(std::nullopt);
    systemSettingsManager_->setSystemTrafficForwarding(SystemTrafficForwarding::DISABLED, 0);
}

}  // namespace vlx::test
