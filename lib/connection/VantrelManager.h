#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "connection/IUICallbacks.h"
#include "connection/RunningConnection.h"
#include "connection/StatusMessageType.h"
#include "connection/VantrelFetcher.h"
#include "connection/VlxConnectionResult.h"
#include "core/ILocalizer.h"
#include "core/ILogger.h"
#include "core/ISleeper.h"
#include "settings/VlxSettings.h"
#include "settings/VlxStatus.h"
#include "system/ISystemSettingsManager.h"

namespace vlx {

class NioServer;
class InternetChecker;
class IHttpClient;

// Owns the one connection to the remote proxy: connect with retries, disconnect,
// refresh, diagnostics and the stop at exit. Blocking calls; the shell runs them on
// worker tasks. Reports to the user only through IUICallbacks.
class VantrelManager {
public:
    // Parts that tests replace; empty members take the production defaults.
    struct Dependencies {
        std::shared_ptr<ISleeper> sleeper;
        std::shared_ptr<IHttpClient> httpClient;  // configuration download
        std::shared_ptr<InternetChecker> internetChecker;
    };

    // The shared services it logs, words its messages and switches the system with.
    struct Services {
        std::shared_ptr<ILogger> logger;
        std::shared_ptr<ILocalizer> localizer;
        std::shared_ptr<ISystemSettingsManager> systemSettingsManager;
    };

    // Repairs what an earlier run left in the system settings, then stops the proxy (which
    // turns the system forwarding off).
    VantrelManager(std::shared_ptr<IUICallbacks> uiCallbacks, Services services, Dependencies dependencies = {});
    ~VantrelManager();
    VantrelManager(const VantrelManager&) = delete;
    VantrelManager& operator=(const VantrelManager&) = delete;

    // Connects when disconnected, disconnects when connected, does nothing while
    // connecting. Returns the state at its end.
    VlxStatus toggleVantrel(const std::shared_ptr<VlxSettings>& settings, bool showNotifications = true);
    // Rebuilds a running connection from a fresh configuration; nothing unless connected.
    void refreshConfig(const std::shared_ptr<VlxSettings>& settings);
    // Traces the route to the last remote proxy into the log; returns at once.
    void traceRoute(std::function<void()> onDiagnisticsCompleted);
    // Stops the local server and turns the system forwarding off; run when quitting.
    void onExit();
    void disconnect(bool showNotifications = true);
    // Told the result of every connect and false at every stop.
    void setConnectionListener(std::function<void(bool)> listener);
    // True exactly while connected.
    bool proxyEnabled() const;
    // While the local server runs: its port and the link it was configured from. A port
    // stored since applies only from the next connect.
    std::optional<RunningConnection> running() const;

private:
    bool startProxy(const std::shared_ptr<VlxSettings>& settings, bool showNotifications);
    // One attempt for connection, the port and link read once for it: the settings window
    // may store others meanwhile, and the test and the system must use where the server listens.
    VlxConnectionResult tryStartProxy(const std::shared_ptr<VlxSettings>& settings, const RunningConnection& connection,
                                      bool showNotifications);
    // A fresh local server towards the record's remote proxy, given a second to come up:
    // connected, or after its log line why not: the port in use (localServerError), one
    // this user may not open, or another failure.
    VlxConnectionResult startLocalServer(int port, const VantrelFetcher::ProxySettings& record);
    // That the port needs privileges here, naming from where ports are open to everyone.
    void showLocalPortNotAllowed(int port);
    // Points the system at the local proxy on port and tells the user how that went.
    void forwardSystemTraffic(const VlxSettings& settings, int port, const VantrelFetcher::Message& message,
                              bool showNotifications);
    void showInfoNotification(const std::string& key);
    void showErrorNotification(const std::string& key);
    void showNotification(const std::string& key, ToolTipType messageType);
    // keepConnecting: the stop between two attempts, where the state stays connecting.
    void stopProxy(bool keepConnecting = false);
    VlxStatus status() const;
    void setStatus(VlxStatus status);
    // The configuration server's status: log line, icon and tool-tip.
    void showMessageToolTip(StatusMessageType type, const std::string& text);

    static constexpr int maxRetries = 3;

    mutable std::mutex mutex_;  // guards the fields below the services
    std::unique_ptr<NioServer> proxyServer_;
    VlxStatus vlxStatus_ = VlxStatus::disconnected;
    const std::shared_ptr<ILogger> logger_;
    const std::shared_ptr<ILocalizer> localizer_;
    const std::shared_ptr<ISystemSettingsManager> systemSettingsManager_;
    std::shared_ptr<InternetChecker> internetChecker_;
    std::function<void(bool)> onConnect_;
    std::optional<std::string> ip_;
    std::optional<RunningConnection> running_;  // set while the local server runs
    bool forwardingFailed_ = false;             // the last connect could not point the system proxy here
    const std::shared_ptr<IUICallbacks> uiCallbacks_;
    std::shared_ptr<ISleeper> sleeper_;
    std::shared_ptr<IHttpClient> httpClient_;
    std::mutex serverMutex_;  // one start/stop of the local server at a time
};

}  // namespace vlx
