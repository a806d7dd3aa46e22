#include "app/model/VantrelViewModel.h"

#include <filesystem>

#include "app/model/ShownLogLines.h"
#include "app/model/WeakUICallbacks.h"
#include "core/ExceptionSink.h"
#include "core/IMainQueue.h"
#include "core/TaskExecutor.h"
#include "di/VlxComponent.h"
#include "di/VlxModule.h"
#include "implementations/InstalledLauncher.h"
#include "platform/files/FileStatus.h"
#include "platform/files/JsonFileUserDefaults.h"
#include "platform/files/XdgPaths.h"
#include "platform/session/AppDirectoryBundle.h"
#include "update/PrivateTempFolder.h"
#include "update/UpdateWorkFolders.h"

namespace vlx {

namespace {

using Priority = TaskExecutor::Priority;

// The words of a state that came without a message of its own.
const char* stateKey(IconState state) {
    switch (state) {
        case IconState::ok: return "Connected";
        case IconState::load: return "Connecting";
        case IconState::warn: return "SystemTrafficForwardingError";
        case IconState::exp: return "ConnectionFailed";
        case IconState::idle: break;
    }
    return "Disconnected";
}

}  // namespace

std::shared_ptr<VantrelViewModel> VantrelViewModel::create(std::shared_ptr<BackendFactory> factory) {
    auto viewModel = std::make_shared<VantrelViewModel>(PrivateTag{}, std::move(factory));
    viewModel->build();
    return viewModel;
}

VantrelViewModel::VantrelViewModel(PrivateTag, std::shared_ptr<BackendFactory> factory)
    : factory_(std::move(factory)) {}

void VantrelViewModel::build() {
    fileManager_ = factory_->makeFileManager();
    localizer_ = factory_->makeLocalizer();
    logger_ = factory_->makeLogger(fileManager_);
    ExceptionSink::setLogger(logger_);
    // Problems of the settings file (one set aside as unreadable, a write that failed)
    // reach the log, each once; those met before now are delivered at once.
    std::weak_ptr<ILogger> weakLogger = logger_;
    platform::JsonFileUserDefaults::standard()->setReporter([weakLogger](const std::string& problem) {
        if (auto logger = weakLogger.lock()) logger->logMessage(problem);
    });
    settings.set(factory_->loadSettings());
    statusText.set(localizer_->getLocalizedString(stateKey(IconState::idle)));

    // One system-settings manager serves the connection and the view model alike. It shows
    // nothing itself: a switch that failed is told by whoever asked for it, once.
    systemSettingsManager_ = factory_->makeSystemSettingsManager(logger_, localizer_);
    VlxComponent::setVlxModule(std::make_shared<VlxModule>(fileManager_, systemSettingsManager_, logger_, localizer_));
    notificationHelper_ = factory_->makeNotificationHelper();
    updateAnnouncer_ = std::make_unique<const UpdateAnnouncer>(notificationHelper_, localizer_, logger_);
    // Settings that cannot be saved are lost at the next start: the user hears of it once.
    std::weak_ptr<VantrelViewModel> weakSelf = weak_from_this();
    platform::JsonFileUserDefaults::standard()->setSaveFailureListener([weakSelf](const std::string& folder) {
        auto self = weakSelf.lock();
        if (!self) return;
        std::string text = self->localizer_->getLocalizedString("SettingsNotSaved");
        if (auto at = text.find("%@"); at != std::string::npos) text.replace(at, 2, folder);
        self->showToolTip(text, ToolTipType::warning);
    });

    // The back end must not keep the view model alive: it reports through a weak relay.
    auto callbacks = std::make_shared<WeakUICallbacks>(std::weak_ptr<IUICallbacks>(shared_from_this()));
    vantrelManager_ = factory_->makeConnectionManager(callbacks);

    // The launcher first: start at login then registers it rather than the bundle's program.
    InstalledLauncher(logger_, platform::AppDirectoryBundle::main()).refresh();
    // The switch must show what will happen at the next login.
    systemSettingsManager_->repairStartAtLogin(*settings.get());

    // Reloads are coalesced: however many lines a burst writes, one reload is queued until
    // the GUI thread takes it, and the reading itself happens on a worker.
    std::weak_ptr<VantrelViewModel> weak = weak_from_this();
    auto reloadQueued = reloadQueued_;
    logger_->setInterceptor([weak, reloadQueued] {
        if (reloadQueued->exchange(true)) return;
        MainQueue::get()->post([weak, reloadQueued] {
            reloadQueued->store(false);
            if (auto self = weak.lock()) self->refreshLogText();
        });
    });
    refreshLogText();
}

VantrelViewModel::~VantrelViewModel() {
    if (logger_) logger_->setInterceptor(nullptr);
}

void VantrelViewModel::onMain(std::function<void(VantrelViewModel&)> work) {
    MainQueue::get()->post([self = shared_from_this(), work = std::move(work)] { work(*self); });
}

void VantrelViewModel::refreshLogText() {
    // One read at a time; a request during a read gets one more read after it, so the text
    // ends up current without reads piling up.
    if (readingLog_) {
        rereadLog_ = true;
        return;
    }
    readingLog_ = true;
    std::weak_ptr<VantrelViewModel> weak = weak_from_this();
    TaskExecutor::shared().detach(Priority::userInitiated, [weak, logger = logger_] {
        std::string text = ShownLogLines::fromLog(logger->loadLogFile(100));
        MainQueue::get()->post([weak, text = std::move(text)] {
            auto self = weak.lock();
            if (!self) return;
            self->logText.set(text);
            self->readingLog_ = false;
            if (self->rereadLog_) {
                self->rereadLog_ = false;
                self->refreshLogText();
            }
        });
    });
}

// --- user actions ---

void VantrelViewModel::checkVpnStatus(bool connectAnyway) {
    TaskExecutor::shared().detach(Priority::background, [self = shared_from_this(), connectAnyway] {
        const bool vpn = self->systemSettingsManager_->isVpnConnectedAsync().get();
        self->onMain([vpn](VantrelViewModel& vm) { vm.isVpnConnected.set(vpn); });
        const bool connect = connectAnyway || self->settings.get()->autoConnect();
        if (self->exiting_ || !connect || self->isConnected.get()) return;
        if (vpn) {
            self->onMain([](VantrelViewModel& vm) { vm.showVpnWarningDialog.set(true); });
        } else if (self->vantrelManager_) {
            self->vantrelManager_->toggleVantrel(self->settings.get());
        }
    });
}

void VantrelViewModel::toggleConnection() {
    TaskExecutor::shared().detach(Priority::userInitiated, [self = shared_from_this()] {
        if (!self->vantrelManager_ || self->exiting_) return;
        if (self->isConnected.get()) {
            self->vantrelManager_->toggleVantrel(self->settings.get());
            return;
        }
        const bool vpn = self->systemSettingsManager_->isVpnConnectedAsync().get();
        if (self->exiting_) return;
        if (vpn) {
            self->logger_->logMessage("VPN detected on connection attempt");
            self->onMain([](VantrelViewModel& vm) { vm.showVpnWarningDialog.set(true); });
            return;
        }
        self->vantrelManager_->toggleVantrel(self->settings.get());
    });
}

void VantrelViewModel::confirmVpnWarning() {
    showVpnWarningDialog.set(false);
    logger_->logMessage("User confirmed VPN warning, proceeding with connection");
    connectInTask();
}

void VantrelViewModel::connectInTask() {
    TaskExecutor::shared().detach(Priority::userInitiated, [self = shared_from_this()] {
        // The warning asked to connect: a connection made meanwhile must not be dropped,
        // which a toggle would do.
        if (!self->vantrelManager_ || self->exiting_ || self->vantrelManager_->isConnected()) return;
        self->vantrelManager_->toggleVantrel(self->settings.get());
    });
}

void VantrelViewModel::cancelVpnWarning() { showVpnWarningDialog.set(false); }

void VantrelViewModel::dismissVpnInfo() { showVpnInfoDialog.set(false); }

void VantrelViewModel::updateConfig() {
    TaskExecutor::shared().detach(Priority::userInitiated, [self = shared_from_this()] {
        if (self->vantrelManager_) self->vantrelManager_->refreshConfig(self->settings.get());
    });
}

void VantrelViewModel::saveSettings() { settings.get()->save(); }

void VantrelViewModel::checkForUpdates() {
    // One check at a time: another press would only start a second check of the same.
    if (menuUpdateCheckRunning_) return;
    std::weak_ptr<VantrelViewModel> weak = weak_from_this();
    auto updater = factory_->makeUpdater([weak](double progress) {
        MainQueue::get()->post([weak, progress] {
            if (auto self = weak.lock()) self->updateProgress.set(progress);
        });
    });
    if (!updater) return;
    menuUpdateCheckRunning_ = true;
    // Chosen by the user, so it ends with an answer on screen, whatever the outcome.
    TaskExecutor::shared().detach(Priority::background, [weak, updater] {
        const UpdateCheckResult result = updater->checkForUpdates(true);
        auto self = weak.lock();
        if (!self) return;
        self->updateAnnouncer_->announce(result);
        self->onMain([](VantrelViewModel& vm) { vm.menuUpdateCheckRunning_ = false; });
    });
}

void VantrelViewModel::checkForUpdatesAtStartup(std::function<void()> completion) {
    isCheckingForUpdates.set(true);
    updateProgress.set(0.0);
    std::weak_ptr<VantrelViewModel> weak = weak_from_this();
    auto onProgress = [weak](double progress) {
        MainQueue::get()->post([weak, progress] {
            if (auto self = weak.lock()) self->updateProgress.set(progress);
            if (auto self = weak.lock()) self->isDownloadingUpdate.set(progress > 0.0 && progress < 1.0);
        });
    };
    // The updater hands its progress to the GUI thread and waits for it there, so the
    // check must run on a worker. Progress is queued before the final hop, so the flags
    // always end with the download flag false.
    TaskExecutor::shared().detach(Priority::background,
                                  [self = shared_from_this(), onProgress, completion = std::move(completion)] {
                                      // Only one instance runs, so no update work of this user's is under way yet.
                                      UpdateWorkFolders::removeStale(platform::XdgPaths::tempDir());
                                      UpdateWorkFolders::removeStaleBundles(
                                          platform::AppDirectoryBundle::main()->bundlePath());
                                      auto updater = self->factory_->makeStartupUpdater(onProgress);
                                      const UpdateCheckResult result =
                                          updater ? updater->checkForUpdates(true) : UpdateCheckResult{};
                                      // After an installed update the application ends for the restart: start-up goes
                                      // no further, so nothing connects only to be torn down again.
                                      if (result.installed()) return;
                                      self->updateAnnouncer_->announceTakenBack(result);
                                      self->onMain([completion](VantrelViewModel& vm) {
                                          vm.isCheckingForUpdates.set(false);
                                          vm.isDownloadingUpdate.set(false);
                                          vm.updateCheckCompleted.set(true);
                                          if (completion) completion();
                                      });
                                  });
}

void VantrelViewModel::runDiagnostics() {
    isLoading.set(true);
    if (!vantrelManager_) return;
    std::weak_ptr<VantrelViewModel> weak = weak_from_this();
    auto completion = [weak] {
        MainQueue::get()->post([weak] {
            auto self = weak.lock();
            if (!self) return;
            self->isLoading.set(false);
            self->refreshLogText();
        });
    };
    TaskExecutor::shared().detach(Priority::userInitiated,
                                  [manager = vantrelManager_, completion] { manager->traceRoute(completion); });
}

void VantrelViewModel::onSystemTrafficForwardingChanged() {
    TaskExecutor::shared().detach(Priority::userInitiated, [self = shared_from_this()] {
        const SystemTrafficForwarding mode = self->settings.get()->systemTrafficForwarding();
        // The port the running proxy listens on: one stored since is not listened on
        // before the next connect. Nothing runs (a disconnect the view has not shown yet):
        // the desktop must not be pointed at a dead port; the next connect applies the mode.
        const auto running = self->runningConnection();
        if (!running) return;
        if (self->systemSettingsManager_->setSystemTrafficForwardingAsync(mode, running->port).get()) return;
        // The icon must not keep saying all is well, and its words say why at once, so no
        // later message is taken for the reason; a failed "off" is not shown besides.
        const std::string text = self->localizer_->getLocalizedString("SystemTrafficForwardingError");
        self->onMain([text](VantrelViewModel& vm) { vm.showState(IconState::warn, text); });
        if (mode != SystemTrafficForwarding::DISABLED) self->showToolTip(text, ToolTipType::warning);
    });
}

void VantrelViewModel::onExit() {
    // A connect still waiting for its VPN check must not start once the stop below has run.
    exiting_ = true;
    // A download under way never unwinds once the application has ended: its folder goes now.
    PrivateTempFolder::removeAllHeld();
    if (!vantrelManager_) return;
    TaskExecutor::shared().run(Priority::userInitiated, [manager = vantrelManager_] { manager->onExit(); }).get();
}

// --- log files, start at login, VPN details ---

void VantrelViewModel::openLogFile() {
    const std::string path = fileManager_->providePath("logs/vantrel.log");
    if (platform::FileStatus::isRegularFile(path)) {
        fileManager_->openInEditor(path, openerFailureLog());
    } else {
        openLogsFolder();
    }
}

void VantrelViewModel::openLogsFolder() {
    const std::string folder = (std::filesystem::path(fileManager_->providePath("")) / "logs").string();
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    fileManager_->openInEditor(folder, openerFailureLog());
}

std::optional<RunningConnection> VantrelViewModel::runningConnection() const {
    return vantrelManager_ ? vantrelManager_->running() : std::nullopt;
}

IFileManager::FailureReport VantrelViewModel::openerFailureLog() const {
    // An opener may end long after this view model has gone (an editor kept open).
    return [logger = std::weak_ptr<ILogger>(logger_)](const std::string& why) {
        if (auto alive = logger.lock()) alive->logMessage(why);
    };
}

void VantrelViewModel::setStartup(bool enabled) { systemSettingsManager_->setStartup(enabled); }

nlohmann::json VantrelViewModel::getVpnStatusDetails() { return systemSettingsManager_->getVpnStatus(); }

// --- IUICallbacks ---

void VantrelViewModel::showToolTip(const std::string& text, ToolTipType type) {
    // An error is a failure state of its own, which the text explains; a warning or a
    // server's status message explains the state reported just before it.
    onMain([text, type](VantrelViewModel& vm) {
        if (type == ToolTipType::error) {
            vm.showState(IconState::exp, text);
        } else if (vm.stateAwaitsMessage_ && type != ToolTipType::information) {
            vm.stateAwaitsMessage_ = false;
            vm.statusText.set(text);
        }
    });
    notificationHelper_->showNotification(text, static_cast<int>(type));
}

void VantrelViewModel::changeIcon(IconState state) {
    onMain([state](VantrelViewModel& vm) { vm.showState(state, std::nullopt); });
}

void VantrelViewModel::startLoadingAnimation() {
    onMain([](VantrelViewModel& vm) {
        vm.isLoading.set(true);
        vm.showState(IconState::load, std::nullopt);
    });
}

void VantrelViewModel::setIconManager(IconManager* iconManager) {
    iconManager_ = iconManager;
    // A tray item made later (a tray host that came later) shows the state it missed.
    showIcon(iconStateNamed(statusIcon.get()));
}

void VantrelViewModel::showIcon(IconState state) {
    if (!iconManager_) return;
    if (state == IconState::load) {
        iconManager_->startAnimation();
    } else {
        iconManager_->setIcon(iconStateName(state));
    }
}

void VantrelViewModel::showState(IconState state, std::optional<std::string> message) {
    const std::string name = iconStateName(state);
    showIcon(state);
    stateAwaitsMessage_ = !message && (state == IconState::warn || state == IconState::exp);
    statusText.set(message ? *message : localizer_->getLocalizedString(stateKey(state)));
    statusIcon.set(name);
}

void VantrelViewModel::onProxyChanged(bool connected) {
    onMain([connected](VantrelViewModel& vm) {
        vm.isConnected.set(connected);
        vm.isLoading.set(false);
    });
}

}  // namespace vlx
