#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include <QPointer>
#include <nlohmann/json.hpp>

#include "app/model/BackendFactory.h"
#include "app/model/IconManager.h"
#include "app/model/UpdateAnnouncer.h"
#include "app/state/Published.h"
#include "connection/IUICallbacks.h"

namespace vlx {

// Builds and owns the back end, publishes the state the tray, the alerts and the windows
// show, turns user actions into back-end calls and receives the back end's reports.
// Published state is written on the GUI thread only; reports from other threads reach
// it through the main queue.
class VantrelViewModel : public IUICallbacks, public std::enable_shared_from_this<VantrelViewModel> {
    struct PrivateTag {};

public:
    // Builds the back end in its fixed order; GUI thread only.
    static std::shared_ptr<VantrelViewModel> create(std::shared_ptr<BackendFactory> factory);
    VantrelViewModel(PrivateTag, std::shared_ptr<BackendFactory> factory);
    ~VantrelViewModel() override;
    VantrelViewModel(const VantrelViewModel&) = delete;
    VantrelViewModel& operator=(const VantrelViewModel&) = delete;

    ObjectWillChange objectWillChange;
    Published<std::shared_ptr<VlxSettings>> settings{nullptr, &objectWillChange};
    Published<bool> isConnected{false, &objectWillChange};
    Published<bool> isLoading{false, &objectWillChange};
    Published<std::string> logText{"", &objectWillChange};
    Published<std::string> statusIcon{"vlx.icon", &objectWillChange};
    // The state in words, as the tray's tooltip and the menu window say it: connected,
    // connecting, disconnected, or the message that explains a warning or a failure (the
    // server's status message, the failed switch of the system proxy, why a connect failed).
    Published<std::string> statusText{"", &objectWillChange};
    Published<bool> isVpnConnected{false, &objectWillChange};
    Published<bool> showVpnWarningDialog{false, &objectWillChange};
    Published<bool> showVpnInfoDialog{false, &objectWillChange};
    Published<double> updateProgress{0.0, &objectWillChange};
    Published<bool> isCheckingForUpdates{false, &objectWillChange};
    Published<bool> isDownloadingUpdate{false, &objectWillChange};
    Published<bool> updateCheckCompleted{false, &objectWillChange};

    // The tray item's icon manager, attached by the delegate once the item exists; it shows
    // the current state at once and every state after.
    void setIconManager(IconManager* iconManager);
    IconManager* iconManager() const { return iconManager_; }
    std::shared_ptr<NotificationHelper> notificationHelper() const { return notificationHelper_; }
    std::shared_ptr<ILogger> logger() const { return logger_; }
    // Writes why a program started from the application (an opener, the mail program)
    // failed into the log; safe on any thread, and after this view model has gone.
    IFileManager::FailureReport openerFailureLog() const;
    // While connected: the port and link the connection runs with (the stored ones may
    // differ until the next connect).
    std::optional<RunningConnection> runningConnection() const;

    // User actions; each returns at once.
    // connectAnyway: connect as at start-up even with connect at start-up off (the copy
    // before this one was connected when it was replaced).
    void checkVpnStatus(bool connectAnyway = false);
    void toggleConnection();
    void confirmVpnWarning();
    void cancelVpnWarning();
    void dismissVpnInfo();
    void updateConfig();
    void saveSettings();
    // The menu's update check; ends with a notification of its outcome. A press while a
    // check runs is ignored.
    void checkForUpdates();
    // The start-up update check, run on a worker; completion runs on the GUI thread when it
    // has ended, and never when an installed update is ending the application.
    void checkForUpdatesAtStartup(std::function<void()> completion);
    void runDiagnostics();
    void onSystemTrafficForwardingChanged();
    // Reads the log's newest lines on a worker and publishes them on the GUI thread; GUI thread only.
    void refreshLogText();
    void openLogFile();
    void openLogsFolder();
    void setStartup(bool enabled);
    nlohmann::json getVpnStatusDetails();
    // Quitting: stops the local server and turns the system forwarding off; blocks.
    void onExit();

    // IUICallbacks: any thread, return at once.
    void changeIcon(IconState state) override;
    void onProxyChanged(bool connected) override;
    void showToolTip(const std::string& text, ToolTipType type) override;
    void startLoadingAnimation() override;

private:
    void build();
    // Runs work on the GUI thread, holding the view model until it has run.
    void onMain(std::function<void(VantrelViewModel&)> work);
    void connectInTask();
    // GUI thread: shows state; a warning or failure without its message takes the next
    // message that is not mere information as its words.
    void showState(IconState state, std::optional<std::string> message);
    void showIcon(IconState state);

    const std::shared_ptr<BackendFactory> factory_;
    QPointer<IconManager> iconManager_;
    std::shared_ptr<NotificationHelper> notificationHelper_;
    std::unique_ptr<const UpdateAnnouncer> updateAnnouncer_;
    std::shared_ptr<IConnectionManager> vantrelManager_;
    std::shared_ptr<IFileManager> fileManager_;
    std::shared_ptr<ISystemSettingsManager> systemSettingsManager_;
    std::shared_ptr<ILogger> logger_;
    std::shared_ptr<ILocalizer> localizer_;
    // A reload is queued on the GUI thread and not yet taken; shared with the log's interceptor.
    std::shared_ptr<std::atomic<bool>> reloadQueued_ = std::make_shared<std::atomic<bool>>(false);
    // GUI thread only: a read is under way, and another was asked for meanwhile.
    bool readingLog_ = false;
    bool rereadLog_ = false;
    // GUI thread only: the back end reports a warning or failure first and the message that
    // explains it right after; the state shown waits for that message.
    bool stateAwaitsMessage_ = false;
    // GUI thread only: the menu's update check is under way.
    bool menuUpdateCheckRunning_ = false;
    // Set when quitting: tasks still under way start no connection.
    std::atomic<bool> exiting_{false};
};

}  // namespace vlx
