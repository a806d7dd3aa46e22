/*
 * Forwards each connection call one to one to a VantrelManager that it alone owns. The manager is
 * built from the UI callbacks and services passed in.
 */
#include "app/shell/VantrelManagerConnection.h"

namespace vlx {

VantrelManagerConnection::VantrelManagerConnection(std::shared_ptr<IUICallbacks> uiCallbacks,
                                                   VantrelManager::Services services)
    : manager_(std::make_unique<VantrelManager>(std::move(uiCallbacks), std::move(services))) {}

VlxStatus VantrelManagerConnection::toggleVantrel(const std::shared_ptr<VlxSettings>& settings,
                                                  bool showNotifications) {
    // The status is the manager's own result, returned unchanged.
    return manager_->toggleVantrel(settings, showNotifications);
}

void VantrelManagerConnection::refreshConfig(const std::shared_ptr<VlxSettings>& settings) {
    manager_->refreshConfig(settings);
}

void VantrelManagerConnection::traceRoute(std::function<void()> onDiagnisticsCompleted) {
    manager_->traceRoute(std::move(onDiagnisticsCompleted));
}

void VantrelManagerConnection::onExit() { manager_->onExit(); }

// Connected means only that the manager reports its proxy enabled.
bool VantrelManagerConnection::isConnected() const { return manager_->proxyEnabled(); }

std::optional<RunningConnection> VantrelManagerConnection::running() const { return manager_->running(); }

}  // namespace vlx
