#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "connection/RunningConnection.h"
#include "settings/VlxSettings.h"
#include "settings/VlxStatus.h"

namespace vlx {

// What the view model drives of the connection manager. Every call blocks; the view
// model makes them from worker tasks.
class IConnectionManager {
public:
    virtual ~IConnectionManager() = default;
    // Connects when disconnected, disconnects when connected, nothing while connecting.
    virtual VlxStatus toggleVantrel(const std::shared_ptr<VlxSettings>& settings, bool showNotifications = true) = 0;
    // Rebuilds a running connection from a fresh configuration.
    virtual void refreshConfig(const std::shared_ptr<VlxSettings>& settings) = 0;
    // Traces the route to the remote proxy into the log; the completion runs when done.
    virtual void traceRoute(std::function<void()> onDiagnisticsCompleted) = 0;
    // Stops the local server and turns the system forwarding off.
    virtual void onExit() = 0;
    // True exactly while connected.
    virtual bool isConnected() const = 0;
    // While the local proxy runs: its port and the link it was configured from, which the
    // stored settings may no longer match. Never blocks.
    virtual std::optional<RunningConnection> running() const = 0;
};

}  // namespace vlx
