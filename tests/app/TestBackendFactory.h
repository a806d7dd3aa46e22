#pragma once

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/model/BackendFactory.h"
#include "doubles/RecordingConnectionManager.h"
#include "doubles/RecordingNotificationCenter.h"
#include "doubles/ScriptedSystemSettingsManager.h"
#include "implementations/DefaultFileManager.h"
#include "update/Updater.h"

namespace vlx::test {

// The application folder of DefaultFileManager, but opening a file or folder is only
// recorded: tests must not start the desktop's applications. With openForReal it also
// opens, through xdg-open as found on PATH (a test puts a stand-in there).
class RecordingFileManager : public IFileManager {
public:
    explicit RecordingFileManager(bool openForReal = false) : openForReal_(openForReal) {}
    std::string providePath(const std::string& name) override { return real_.providePath(name); }
    bool openInEditor(const std::string& path, FailureReport onFailure = {}) override;
    std::vector<std::string> opened() const;

private:
    DefaultFileManager real_;
    const bool openForReal_;
    mutable std::mutex mutex_;
    std::vector<std::string> opened_;
};

// An updater that reports the given progress values, waits for the gate when it has one,
// then ends with the given result.
class ScriptedUpdater : public IUpdateChecker {
public:
    ScriptedUpdater(std::vector<double> progress, std::function<void(double)> onProgress,
                    std::shared_future<void> gate = {}, UpdateCheckResult result = {});
    UpdateCheckResult checkForUpdates(bool autoInstall) override;

private:
    std::vector<double> progress_;
    std::function<void(double)> onProgress_;
    std::shared_future<void> gate_;
    UpdateCheckResult result_;
};

// The real core services and notifications helper over recording doubles for everything
// that would touch the machine. Records the order in which the view model asks for parts.
class TestBackendFactory : public BackendFactory {
public:
    std::shared_ptr<IFileManager> makeFileManager() override;
    std::shared_ptr<ILocalizer> makeLocalizer() override;
    std::shared_ptr<ILogger> makeLogger(std::shared_ptr<IFileManager> fileManager) override;
    std::shared_ptr<VlxSettings> loadSettings() override;
    std::shared_ptr<NotificationHelper> makeNotificationHelper() override;
    std::shared_ptr<ISystemSettingsManager> makeSystemSettingsManager(std::shared_ptr<ILogger> logger,
                                                                      std::shared_ptr<ILocalizer> localizer) override;
    std::shared_ptr<IConnectionManager> makeConnectionManager(std::shared_ptr<IUICallbacks> uiCallbacks) override;
    std::shared_ptr<IUpdateChecker> makeUpdater(std::function<void(double)> onProgress) override;
    std::shared_ptr<IUpdateChecker> makeStartupUpdater(std::function<void(double)> onProgress) override;

    std::vector<std::string> steps() const;
    // The index-th manager made; the view model makes one.
    std::shared_ptr<ScriptedSystemSettingsManager> systemSettingsManager(size_t index = 0) const;
    std::shared_ptr<RecordingConnectionManager> connection() const { return connection_; }
    std::shared_ptr<RecordingNotificationCenter> notifications() const { return notifications_; }
    std::shared_ptr<RecordingFileManager> fileManager() const { return fileManager_; }
    // The container's system-settings manager while the helper and the manager were made.
    std::shared_ptr<ISystemSettingsManager> containerAtHelper() const { return containerAtHelper_; }

    std::atomic<bool> vpnActive{false};
    // Progress values of an update; none: no updater is offered (the check ends at once).
    std::optional<std::vector<double>> updateProgress;
    // When valid, the start-up check holds after its progress until the gate opens.
    std::shared_future<void> startupGate;
    // The start-up check reports an installed update.
    bool updateInstalls = false;
    // When set, the start-up check is the real one over these parts (an update service of
    // the test's own), not a scripted one.
    std::optional<Updater::Platform> realStartupCheck;
    // What the start-up check says about an update taken back before this run.
    std::optional<FailedUpdateNote::TakenBack> takenBack;
    std::atomic<int> updaters{0};  // made for the menu's check
    UpdateCheckResult menuCheckResult;  // how the menu's check ends
    // When valid, the menu's check holds after its progress until the gate opens.
    std::shared_future<void> menuGate;
    // Use the real freedesktop centre instead of the recording one.
    bool realNotifications = false;
    // The file manager opens for real, with whatever xdg-open PATH finds.
    bool realOpeners = false;
    // The desktop's real proxy settings (GNOME's, and KDE's on a KDE session) instead of
    // the scripted manager; systemSettingsManager() then returns nullptr.
    bool realSystemSettings = false;

private:
    void step(const std::string& name);

    mutable std::mutex mutex_;
    std::vector<std::string> steps_;
    std::vector<std::shared_ptr<ScriptedSystemSettingsManager>> managers_;
    std::shared_ptr<RecordingConnectionManager> connection_;
    std::shared_ptr<RecordingNotificationCenter> notifications_ = std::make_shared<RecordingNotificationCenter>();
    std::shared_ptr<RecordingFileManager> fileManager_;
    std::shared_ptr<ISystemSettingsManager> containerAtHelper_;
};

}  // namespace vlx::test
