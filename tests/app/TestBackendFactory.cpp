/*
 * Implements three test doubles: a file manager that records the paths it is asked to open, an
 * updater that replays a script, and a BackendFactory whose make methods build either the real
 * part or a recording one, as its public switches choose. Most make methods first log a step name
 * under the mutex, so a test can read the order in which parts were asked for. The two updater
 * methods log no step. Steps, managers and opened paths are copied out under the lock, so a test
 * thread can read them while back-end threads still add to them.
 */
#include "TestBackendFactory.h"

#include "app/model/UpdaterCheck.h"
#include "di/VlxComponent.h"
#include "implementations/SystemSettingsManager.h"

namespace vlx::test {

bool RecordingFileManager::openInEditor(const std::string& path, FailureReport onFailure) {
    {
        // The lock covers only the record; the real open runs outside it, so a slow opener does
        // not stall readers of opened().
        std::lock_guard lock(mutex_);
        opened_.push_back(path);
    }
    // Without openForReal the call reports success after only recording; otherwise the real
    // manager's result and failure report pass through.
    return !openForReal_ || real_.openInEditor(path, std::move(onFailure));
}

std::vector<std::string> RecordingFileManager::opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

ScriptedUpdater::ScriptedUpdater(std::vector<double> progress, std::function<void(double)> onProgress,
                                 std::shared_future<void> gate, UpdateCheckResult result)
    : progress_(std::move(progress)),
      onProgress_(std::move(onProgress)),
      gate_(std::move(gate)),
      result_(std::move(result)) {}

UpdateCheckResult ScriptedUpdater::checkForUpdates(bool /*autoInstall*/) {
    for (double value : progress_) onProgress_(value);
    // A default-made future is not valid, so without a gate the check returns as soon as its
    // progress is reported.
    if (gate_.valid()) gate_.wait();
    return result_;
}

void TestBackendFactory::step(const std::string& name) {
    std::lock_guard lock(mutex_);
    steps_.push_back(name);
}

std::vector<std::string> TestBackendFactory::steps() const {
    std::lock_guard lock(mutex_);
    return steps_;
}

std::shared_ptr<ScriptedSystemSettingsManager> TestBackendFactory::systemSettingsManager(size_t index) const {
    std::lock_guard lock(mutex_);
    // An index past the managers made gives nullptr. So does every index when realSystemSettings
    // is set, because the real manager is never added to managers_.
    return index < managers_.size() ? managers_[index] : nullptr;
}

std::shared_ptr<IFileManager> TestBackendFactory::makeFileManager() {
    step("fileManager");
    fileManager_ = std::make_shared<RecordingFileManager>(realOpeners);
    return fileManager_;
}

std::shared_ptr<ILocalizer> TestBackendFactory::makeLocalizer() {
    step("localizer");
    return BackendFactory::makeLocalizer();
}

std::shared_ptr<ILogger> TestBackendFactory::makeLogger(std::shared_ptr<IFileManager> fileManager) {
    step("logger");
    return BackendFactory::makeLogger(std::move(fileManager));
}

std::shared_ptr<VlxSettings> TestBackendFactory::loadSettings() {
    step("settings");
    return BackendFactory::loadSettings();
}

std::shared_ptr<NotificationHelper> TestBackendFactory::makeNotificationHelper() {
    step("notificationHelper");
    // Keeps the system-settings manager the container holds at this moment, so a test can check
    // what existed when the helper was asked for.
    containerAtHelper_ = VlxComponent::vlxModule()->systemSettingsManager();
    if (realNotifications) return BackendFactory::makeNotificationHelper();
    return std::make_shared<NotificationHelper>(notifications_, notifications_);
}

std::shared_ptr<ISystemSettingsManager> TestBackendFactory::makeSystemSettingsManager(
    std::shared_ptr<ILogger> logger, std::shared_ptr<ILocalizer> localizer) {
    step("systemSettingsManager");
    if (realSystemSettings) return std::make_shared<SystemSettingsManager>(std::move(logger), std::move(localizer));
    auto manager = std::make_shared<ScriptedSystemSettingsManager>();
    // The scripted manager copies vpnActive as it stands now; later changes to the flag do not
    // reach it.
    manager->vpnActive = vpnActive.load();
    std::lock_guard lock(mutex_);
    managers_.push_back(manager);
    return manager;
}

std::shared_ptr<IConnectionManager> TestBackendFactory::makeConnectionManager(
    std::shared_ptr<IUICallbacks> uiCallbacks) {
    step("connectionManager");
    connection_ = std::make_shared<RecordingConnectionManager>(std::move(uiCallbacks));
    return connection_;
}

std::shared_ptr<IUpdateChecker> TestBackendFactory::makeUpdater(std::function<void(double)> onProgress) {
    // Counted even when no updater is offered, so a test sees each time the menu's check asked for
    // one.
    ++updaters;
    if (!updateProgress) return nullptr;
    return std::make_shared<ScriptedUpdater>(*updateProgress, std::move(onProgress), menuGate, menuCheckResult);
}

std::shared_ptr<IUpdateChecker> TestBackendFactory::makeStartupUpdater(std::function<void(double)> onProgress) {
    if (realStartupCheck) {
        // The real check takes its logger from the container, not from this factory.
        return std::make_shared<UpdaterCheck>(VlxComponent::vlxModule()->logger(), std::move(onProgress),
                                              *realStartupCheck);
    }
    if (!updateProgress) return nullptr;
    UpdateCheckResult result;
    // The start-up result is built fresh on each call from updateInstalls and takenBack, while the
    // menu's check returns menuCheckResult as set.
    if (updateInstalls) result.outcome = UpdateCheckResult::Outcome::installing;
    result.takenBack = takenBack;
    return std::make_shared<ScriptedUpdater>(*updateProgress, std::move(onProgress), startupGate, result);
}

}  // namespace vlx::test
