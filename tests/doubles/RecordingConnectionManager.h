#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/model/IConnectionManager.h"
#include "connection/IUICallbacks.h"
#include "system/ISystemSettingsManager.h"

namespace vlx::test {

// Stands in for the connection manager: toggles between disconnected and connected and
// reports through the callbacks as the real one does (loading, "ok", proxy up; "icon",
// proxy down, "Disconnected"), and records every call. Like the real one, it takes the
// system-settings manager from the service container and turns forwarding off when made.
class RecordingConnectionManager : public IConnectionManager {
public:
    explicit RecordingConnectionManager(std::shared_ptr<IUICallbacks> uiCallbacks);

    VlxStatus toggleVantrel(const std::shared_ptr<VlxSettings>& settings, bool showNotifications) override;
    void refreshConfig(const std::shared_ptr<VlxSettings>& settings) override;
    void traceRoute(std::function<void()> onDiagnisticsCompleted) override;
    void onExit() override;
    bool isConnected() const override { return connected_.load(); }
    // As the real one: the port and link of the last connect, while connected.
    std::optional<RunningConnection> running() const override;

    // "toggle", "refresh", "trace", "exit", in call order.
    std::vector<std::string> calls() const;
    size_t count(const std::string& call) const;
    const std::shared_ptr<ISystemSettingsManager>& systemSettingsManager() const { return systemSettingsManager_; }
    const std::shared_ptr<IUICallbacks>& uiCallbacks() const { return uiCallbacks_; }
    // Made connected without a toggle (a connection that completed meanwhile), running
    // with the given port and link; disconnected with none.
    void forceConnected(std::optional<RunningConnection> running) {
        connected_ = running.has_value();
        setRunning(std::move(running));
    }

private:
    void record(const std::string& call);
    void setRunning(std::optional<RunningConnection> running);

    std::shared_ptr<IUICallbacks> uiCallbacks_;
    std::shared_ptr<ISystemSettingsManager> systemSettingsManager_;
    std::atomic<bool> connected_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::optional<RunningConnection> running_;
};

}  // namespace vlx::test
