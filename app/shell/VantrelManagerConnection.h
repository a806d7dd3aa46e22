/*
 * Declares a connection manager that owns its VantrelManager through a unique pointer. Because of
 * that pointer it cannot be copied, and the manager is destroyed with it.
 */
#pragma once

#include <memory>

#include "app/model/IConnectionManager.h"
#include "connection/VantrelManager.h"

namespace vlx {

// The real connection manager behind the view model's seam.
class VantrelManagerConnection : public IConnectionManager {
public:
    VantrelManagerConnection(std::shared_ptr<IUICallbacks> uiCallbacks, VantrelManager::Services services);

    VlxStatus toggleVantrel(const std::shared_ptr<VlxSettings>& settings, bool showNotifications) override;
    void refreshConfig(const std::shared_ptr<VlxSettings>& settings) override;
    void traceRoute(std::function<void()> onDiagnisticsCompleted) override;
    void onExit() override;
    bool isConnected() const override;
    std::optional<RunningConnection> running() const override;

private:
    // Set in the constructor and never reset, so the forwarding calls use it without a null check.
    std::unique_ptr<VantrelManager> manager_;
};

}  // namespace vlx
