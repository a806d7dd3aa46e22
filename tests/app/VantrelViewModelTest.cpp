/*
 * Tests for VantrelViewModel built over TestBackendFactory doubles, which record every call the
 * view model makes to the file manager, connection manager, system settings manager, notifications
 * and updater. The tests cover several areas: the order the back end is built in and its one
 * shared system settings manager, callbacks from any thread being stored on the GUI thread only,
 * tool tips and their icons, the VPN warning flow, changes to traffic forwarding and their
 * failures, settings saves, update checks and the log text shown to the user. Most tests act on
 * the view model and then call settle() before reading its published values, because the view
 * model stores results on a later turn of the GUI thread.
 */
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "StatusReports.h"
#include "TestBackendFactory.h"
#include "app/model/ShownLogLines.h"
#include "app/model/VantrelViewModel.h"
#include "implementations/DefaultLocalizer.h"
#include "di/VlxModule.h"
#include "support/ProcessMeters.h"
#include "update/PrivateTempFolder.h"

namespace vlx::test {
namespace {

// Each test gets a new factory; tests that loop over cases replace factory_ before make() so the
// doubles' recorded calls start empty.
class VantrelViewModelTest : public AppTest {
protected:
    // Keeps the view model in vm_ so TearDown can release it after pending work has run.
    std::shared_ptr<VantrelViewModel> make() {
        vm_ = VantrelViewModel::create(factory_);
        return vm_;
    }
    // Pending work is settled before the view model is released, then the base fixture tears down
    // the environment.
    void TearDown() override {
        settle();
        vm_.reset();
        AppTest::TearDown();
    }
    // The one system settings manager that the factory hands out, which the view model also uses.
    std::shared_ptr<ScriptedSystemSettingsManager> uiManager() const { return factory_->systemSettingsManager(); }
    std::string logFile() const { return env_.path("data/vantrel/logs/vantrel.log"); }
    std::vector<std::string> notificationBodies() const {
        std::vector<std::string> bodies;
        for (const auto& r : factory_->notifications()->requests()) bodies.push_back(r.body);
        return bodies;
    }

    // A new factory per fixture instance, so recorded calls never carry over between tests.
    std::shared_ptr<TestBackendFactory> factory_ = std::make_shared<TestBackendFactory>();
    std::shared_ptr<VantrelViewModel> vm_;
};

TEST_F(VantrelViewModelTest, BuildsTheBackEndInItsFixedOrderWithOneSystemSettingsManager) {
    make();
    // The exact order is asserted: the logger comes after the localizer and file manager, and the
    // connection manager comes last.
    EXPECT_EQ(factory_->steps(), (std::vector<std::string>{"fileManager", "localizer", "logger", "settings",
                                                           "systemSettingsManager", "notificationHelper",
                                                           "connectionManager"}));
    auto manager = factory_->systemSettingsManager();
    // The helper, the connection manager and every later reader of the container share it.
    EXPECT_EQ(factory_->containerAtHelper(), manager);
    EXPECT_EQ(factory_->connection()->systemSettingsManager(), manager);
    EXPECT_EQ(VlxComponent::vlxModule()->systemSettingsManager(), manager);
    // It shows nothing itself: whoever asked for a switch tells of its failure.
    EXPECT_EQ(manager->uiCallbacks(), nullptr);
    EXPECT_EQ(VlxComponent::vlxModule()->logger(), vm_->logger());
    // Making the connection manager turned forwarding off once.
    ASSERT_EQ(manager->forwardingCalls().size(), 1u);
    EXPECT_EQ(manager->forwardingCalls()[0].mode, SystemTrafficForwarding::DISABLED);
    EXPECT_TRUE(std::filesystem::exists(logFile()));
    // Notification authorization is requested once, during construction.
    EXPECT_EQ(factory_->notifications()->authorizationRequests(), 1);
}

TEST_F(VantrelViewModelTest, StartUpBringsStartAtLoginInLineWithTheStoredChoiceOnce) {
    // The stored choice is written before make(), so start-up reads it; a new factory for each
    // choice keeps the recorded repairs separate.
    for (bool choice : {true, false}) {
        SCOPED_TRACE(choice);
        factory_ = std::make_shared<TestBackendFactory>();
        VlxSettings::load()->setAutostart(choice);
        make();
        // Start-up calls only the repair path, once and with the stored value; the plain
        // start-at-login switch stays untouched.
        EXPECT_EQ(factory_->systemSettingsManager()->startupRepairs(), std::vector<bool>{choice});
        EXPECT_TRUE(factory_->systemSettingsManager()->startupCalls().empty()) << "the switch itself was not flipped";
        // Releasing the view model here lets the next choice build a new one from scratch.
        settle();
        vm_.reset();
    }
}

TEST_F(VantrelViewModelTest, StartUpGivesAnInstalledBundleTheLauncherItCarriesBeforeStartAtLogin) {
    // An install older than the launcher that updated itself: start at login, reconciled
    // at the same start, then finds the launcher and registers it.
    const std::string bundle = env_.path("data/vantrel/vantrel.app");
    // The launcher comes from the built bundle; an empty read would make the comparison below pass
    // trivially.
    const std::string shipped = readFile(std::string(VLX_BUILD_BUNDLE_DIR) + "/Contents/Resources/vantrel-launcher");
    ASSERT_FALSE(shipped.empty());
    writeFile(bundle + "/Contents/Info.json", "{}");
    writeFile(bundle + "/Contents/Resources/vantrel-launcher", shipped);
    // Points the app's main bundle at the fake install under the test environment.
    platform::AppDirectoryBundle::setMain(std::make_shared<platform::AppDirectoryBundle>(bundle));
    make();
    // The launcher is copied out of the bundle next to it, byte for byte.
    EXPECT_EQ(readFile(env_.path("data/vantrel/vantrel-launcher")), shipped);
    EXPECT_EQ(factory_->systemSettingsManager()->startupRepairs().size(), 1u);
}

TEST_F(VantrelViewModelTest, ACorruptSettingsFileIsNamedOnceInTheLog) {
    const std::string settingsFile = env_.path("config/vantrel/defaults.json");
    // The file ends inside an object, so it cannot be parsed as JSON.
    writeFile(settingsFile, "{\"VLX_Port\": 4");
    make();
    // Two reads, so the test also shows that a second read does not log the fault again.
    vm_->settings.get()->port();
    vm_->settings.get()->credentialsLink();
    const std::string log = readFile(logFile());
    const std::string line = "Settings file " + settingsFile + " was unreadable; kept as " + settingsFile + ".corrupt-";
    const auto at = log.find(line);
    ASSERT_NE(at, std::string::npos) << log;
    // The search starts after the first report, so any later "unreadable" counts as a repeat.
    EXPECT_EQ(log.find("unreadable", at + line.size()), std::string::npos) << "reported more than once:\n" << log;
    // After the unreadable file, the port falls back to 40440.
    EXPECT_EQ(vm_->settings.get()->port(), 40440);
}

TEST_F(VantrelViewModelTest, TheBackEndDoesNotKeepTheViewModelAlive) {
    make();
    // If anything in the back end held a strong reference, the weak pointer would still be alive
    // after vm_.reset().
    std::weak_ptr<VantrelViewModel> weak = vm_;
    auto callbacks = factory_->connection()->uiCallbacks();
    vm_.reset();
    EXPECT_TRUE(weak.expired());
    callbacks->changeIcon(IconState::ok);  // dropped, not a crash
    callbacks->showToolTip("late", ToolTipType::error);
    // Runs whatever the late callbacks queued, so a crash would happen inside this test.
    drainMainQueue();
}

TEST_F(VantrelViewModelTest, CallbacksFromEightThreadsStoreOnlyOnTheGuiThread) {
    make();
    std::atomic<int> offThread{0};
    std::atomic<int> writes{0};
    std::vector<Cancellable> watches;
    // Each observer counts writes and counts those made off the GUI thread.
    auto watch = [&](auto& published) {
        watches.push_back(published.observe([&](const auto&) {
            ++writes;
            if (!onGuiThread()) ++offThread;
        }));
    };
    watch(vm_->isConnected);
    watch(vm_->isLoading);
    watch(vm_->statusIcon);
    auto callbacks = factory_->connection()->uiCallbacks();

    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // 8 threads make 25 rounds each, and every round makes four calls, so the callbacks race
        // each other.
        threads.emplace_back([callbacks, t] {
            for (int i = 0; i < 25; ++i) {
                callbacks->startLoadingAnimation();
                callbacks->changeIcon(t % 2 ? IconState::ok : IconState::warn);
                callbacks->onProxyChanged(i % 2 == 0);
                callbacks->showToolTip("thread " + std::to_string(t), ToolTipType::information);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // Nothing is stored during the calls themselves.
    EXPECT_EQ(vm_->statusIcon.get(), "vlx.icon");
    EXPECT_FALSE(vm_->isLoading.get());
    settle();
    EXPECT_EQ(offThread.load(), 0);
    // With 8 threads and 25 rounds, each round storing 5 values, 1000 writes are expected, all on
    // the GUI thread.
    EXPECT_EQ(writes.load(), 8 * 25 * (2 + 1 + 2));  // loading: isLoading, statusIcon; icon: statusIcon; proxy: 2
    // Each showToolTip call gives one notification request: 8 × 25 = 200.
    EXPECT_EQ(factory_->notifications()->requests().size(), 8u * 25u);
}

TEST_F(VantrelViewModelTest, OnlyErrorToolTipsShowTheFailureIcon) {
    make();
    struct Case {
        int type;
        std::string category;
        std::string icon;
    };
    // Only type 3 gives the error category and the "exp" icon; 0 and 7 fall into the info
    // category. The error case comes last, so each earlier case still sees the starting icon
    // "vlx.icon".
    const std::vector<Case> cases = {{1, "VANTREL_info", "vlx.icon"},    {2, "VANTREL_warning", "vlx.icon"},
                                     {4, "VANTREL_success", "vlx.icon"}, {0, "VANTREL_info", "vlx.icon"},
                                     {7, "VANTREL_info", "vlx.icon"},    {3, "VANTREL_error", "exp"}};
    for (const auto& c : cases) {
        vm_->showToolTip("message " + std::to_string(c.type), static_cast<ToolTipType>(c.type));
        settle();
        const auto requests = factory_->notifications()->requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.back().categoryIdentifier, c.category) << c.type;
        EXPECT_EQ(requests.back().title, "vantrel");
        EXPECT_EQ(requests.back().body, "message " + std::to_string(c.type));
        EXPECT_EQ(vm_->statusIcon.get(), c.icon) << c.type;
    }
}

TEST_F(VantrelViewModelTest, TheStateInWordsIsTheMessageThatExplainsIt) {
    make();
    EXPECT_EQ(vm_->statusText.get(), "Disconnected.");
    auto callbacks = factory_->connection()->uiCallbacks();
    // The cases run in order against one view model and one set of callbacks; after each replay,
    // both the status text and the icon must match.
    for (const auto& c : statusCases()) {
        SCOPED_TRACE(c.what);
        replay(*callbacks, c.reports);
        settle();
        EXPECT_EQ(vm_->statusText.get(), c.statusText);
        EXPECT_EQ(vm_->statusIcon.get(), c.iconName);
    }
}

TEST_F(VantrelViewModelTest, LoadingAndProxyReportsSetTheirState) {
    make();
    vm_->startLoadingAnimation();
    settle();
    EXPECT_TRUE(vm_->isLoading.get());
    EXPECT_EQ(vm_->statusIcon.get(), "load");
    // A proxy report ends the loading state but leaves the icon as the loading animation set it.
    vm_->onProxyChanged(false);
    settle();
    EXPECT_FALSE(vm_->isConnected.get());
    EXPECT_FALSE(vm_->isLoading.get());
    EXPECT_EQ(vm_->statusIcon.get(), "load") << "the proxy report never touches the icon";
    vm_->changeIcon(IconState::ok);
    // The icon comes only from changeIcon; the proxy report sets isConnected alone.
    vm_->onProxyChanged(true);
    settle();
    EXPECT_TRUE(vm_->isConnected.get());
    EXPECT_EQ(vm_->statusIcon.get(), "ok");
}

TEST_F(VantrelViewModelTest, IconChangesReachTheAttachedIconManager) {
    make();
    QSystemTrayIcon tray;
    IconManager icons(&tray, AssetCatalog::forMainBundle());
    // With no icon manager attached, only the view model's state changes; the icon manager keeps
    // its first icon.
    vm_->changeIcon(IconState::warn);  // before the manager exists: state only
    settle();
    EXPECT_EQ(icons.currentIcon.get(), "vlx.icon");
    // Once attached, later icon changes and the loading animation reach the icon manager.
    vm_->setIconManager(&icons);
    vm_->changeIcon(IconState::exp);
    settle();
    EXPECT_EQ(icons.currentIcon.get(), "vlx.exp");
    vm_->startLoadingAnimation();
    settle();
    EXPECT_TRUE(icons.isAnimating.get());
}

TEST_F(VantrelViewModelTest, ConnectWithoutVpnConnects) {
    make();
    vm_->settings.get()->setSystemTrafficForwarding(SystemTrafficForwarding::PAC);
    vm_->settings.get()->setPort(40555);
    vm_->toggleConnection();
    settle();
    EXPECT_EQ(factory_->connection()->calls(), std::vector<std::string>{"toggle"});
    EXPECT_TRUE(vm_->isConnected.get());
    EXPECT_EQ(vm_->statusIcon.get(), "ok");
    // The first forwarding call is the DISABLED one from construction; the second uses the stored
    // mode PAC and port 40555.
    auto forwarding = factory_->systemSettingsManager()->forwardingCalls();
    ASSERT_EQ(forwarding.size(), 2u);
    EXPECT_EQ(forwarding[1].mode, SystemTrafficForwarding::PAC);
    EXPECT_EQ(forwarding[1].port, 40555);
}

TEST_F(VantrelViewModelTest, ConnectWithVpnWarnsAndCancelLeavesItDisconnected) {
    // Set before make(), so the VPN check reports a VPN from the first connect.
    factory_->vpnActive = true;
    make();
    vm_->toggleConnection();
    settle();
    EXPECT_TRUE(vm_->showVpnWarningDialog.get());
    EXPECT_FALSE(vm_->isVpnConnected.get()) << "a connect request does not record the VPN state";
    // While the warning is open, no toggle reaches the connection manager.
    EXPECT_EQ(factory_->connection()->count("toggle"), 0u);
    EXPECT_NE(vm_->logText.get().find("VPN detected on connection attempt"), std::string::npos);

    vm_->cancelVpnWarning();
    settle();
    EXPECT_FALSE(vm_->showVpnWarningDialog.get());
    EXPECT_EQ(factory_->connection()->count("toggle"), 0u);
    EXPECT_FALSE(vm_->isConnected.get());
}

TEST_F(VantrelViewModelTest, YesOnTheVpnWarningConnects) {
    factory_->vpnActive = true;
    make();
    vm_->toggleConnection();
    settle();
    ASSERT_TRUE(vm_->showVpnWarningDialog.get());
    vm_->confirmVpnWarning();
    // Confirming closes the dialog at once, before any queued work runs; the connect follows after
    // settle().
    EXPECT_FALSE(vm_->showVpnWarningDialog.get());
    settle();
    EXPECT_EQ(factory_->connection()->count("toggle"), 1u);
    EXPECT_TRUE(vm_->isConnected.get());
    EXPECT_NE(vm_->logText.get().find("User confirmed VPN warning, proceeding with connection"), std::string::npos);
}

TEST_F(VantrelViewModelTest, YesOnTheVpnWarningNeverDisconnects) {
    factory_->vpnActive = true;
    make();
    vm_->toggleConnection();
    settle();
    // A connection made while the warning was open (the manager already reports it).
    factory_->connection()->forceConnected(RunningConnection{40440, ""});
    vm_->confirmVpnWarning();
    settle();
    // Confirming must not toggle here, since a toggle on a live connection would disconnect it.
    EXPECT_EQ(factory_->connection()->count("toggle"), 0u);
    EXPECT_TRUE(factory_->connection()->isConnected());
}

TEST_F(VantrelViewModelTest, DisconnectMakesNoVpnCheck) {
    make();
    vm_->toggleConnection();
    settle();
    ASSERT_TRUE(vm_->isConnected.get());
    // A VPN turned on after connecting must not be checked when disconnecting.
    uiManager()->vpnActive = true;
    const int checks = uiManager()->vpnChecks.load();
    vm_->toggleConnection();
    settle();
    EXPECT_EQ(factory_->connection()->count("toggle"), 2u);
    EXPECT_FALSE(vm_->isConnected.get());
    // The check count is unchanged, so disconnecting asked no VPN question.
    EXPECT_EQ(uiManager()->vpnChecks.load(), checks);
    EXPECT_FALSE(vm_->showVpnWarningDialog.get());
    // Disconnecting tells the user with a "Disconnected" notification and sets the icon to "icon".
    EXPECT_EQ(notificationBodies().back(), "Disconnected");
    EXPECT_EQ(vm_->statusIcon.get(), "icon");
}

TEST_F(VantrelViewModelTest, StartUpVpnCheckActsOnlyWithAutomaticConnect) {
    struct Case {
        bool autoConnect;
        bool vpn;
        bool warning;
        size_t toggles;
    };
    // Each case records the VPN state; only automatic connect acts on it, connecting when there is
    // no VPN and warning when there is one.
    const std::vector<Case> cases = {
        {true, false, false, 1}, {true, true, true, 0}, {false, false, false, 0}, {false, true, false, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE("autoConnect " + std::to_string(c.autoConnect) + " vpn " + std::to_string(c.vpn));
        factory_ = std::make_shared<TestBackendFactory>();
        factory_->vpnActive = c.vpn;
        make();
        vm_->settings.get()->setAutoConnect(c.autoConnect);
        vm_->checkVpnStatus();
        settle();
        EXPECT_EQ(vm_->isVpnConnected.get(), c.vpn);
        EXPECT_EQ(vm_->showVpnWarningDialog.get(), c.warning);
        EXPECT_EQ(factory_->connection()->count("toggle"), c.toggles);
        vm_.reset();
    }
}

TEST_F(VantrelViewModelTest, RefreshDiagnosticsAndForwardingGoToTheirManagers) {
    make();
    vm_->updateConfig();
    settle();
    EXPECT_EQ(factory_->connection()->count("refresh"), 1u);

    std::vector<bool> loading;
    auto watch = vm_->isLoading.observe([&](const bool& v) { loading.push_back(v); });
    vm_->runDiagnostics();
    // runDiagnostics sets isLoading before returning; the observer then sees true and, after the
    // trace, false.
    EXPECT_TRUE(vm_->isLoading.get());
    settle();
    EXPECT_EQ(factory_->connection()->count("trace"), 1u);
    EXPECT_EQ(loading, (std::vector<bool>{true, false}));

    vm_->settings.get()->setSystemTrafficForwarding(SystemTrafficForwarding::GLOBAL);
    // Forwarding is applied to the running connection, so its port 41000 is used rather than the
    // stored port.
    factory_->connection()->forceConnected(RunningConnection{41000, ""});
    vm_->onSystemTrafficForwardingChanged();
    settle();
    // After the stop the connection made at start.
    auto calls = uiManager()->forwardingCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].mode, SystemTrafficForwarding::GLOBAL);
    EXPECT_EQ(calls[1].port, 41000);

    vm_->setStartup(true);
    vm_->setStartup(false);
    EXPECT_EQ(uiManager()->startupCalls(), (std::vector<bool>{true, false}));
    // The doubles report no VPN, so the details say not connected.
    EXPECT_EQ(vm_->getVpnStatusDetails()["connected"], false);
}

TEST_F(VantrelViewModelTest, ForwardingFailureThroughOwnManagerWarns) {
    make();
    // Every forwarding change made through the shared manager fails from here on.
    uiManager()->failForwarding = true;
    factory_->connection()->forceConnected(RunningConnection{40440, ""});
    vm_->settings.get()->setSystemTrafficForwarding(SystemTrafficForwarding::PAC);
    vm_->onSystemTrafficForwardingChanged();
    settle();
    ASSERT_FALSE(factory_->notifications()->requests().empty());
    EXPECT_EQ(factory_->notifications()->requests().back().categoryIdentifier, "VANTREL_warning");
    // The warning body is the localized text for a forwarding failure.
    EXPECT_EQ(factory_->notifications()->requests().back().body,
              DefaultLocalizer().getLocalizedString("SystemTrafficForwardingError"));
    // The icon no longer says all is well, and the words say why.
    EXPECT_EQ(vm_->statusIcon.get(), "warn");
    EXPECT_EQ(vm_->statusText.get(), "The system proxy settings could not be changed.");
}

TEST_F(VantrelViewModelTest, AFailedSwitchOffKeepsItsWordsWhenAnotherWarningFollows) {
    // Turning the desktop's proxy off fails without a message of its own.
    make();
    settle();
    // Only the switch-off fails, and no message of its own is shown for it.
    uiManager()->failDisabled = true;
    factory_->connection()->forceConnected(RunningConnection{40440, ""});
    vm_->settings.get()->setSystemTrafficForwarding(SystemTrafficForwarding::DISABLED);
    vm_->onSystemTrafficForwardingChanged();
    settle();
    // The attempt used the running connection's port, 40440.
    EXPECT_EQ(uiManager()->changes().back(), "disabled:40440");
    vm_->showToolTip("An unrelated warning.", ToolTipType::warning);
    settle();
    // The later warning keeps the icon at "warn" but does not replace the words about the failed
    // switch.
    EXPECT_EQ(vm_->statusIcon.get(), "warn");
    EXPECT_EQ(vm_->statusText.get(), "The system proxy settings could not be changed.");
}

TEST_F(VantrelViewModelTest, SettingsThatCannotBeSavedAreToldOnceWithTheirFolder) {
    make();
    settle();
    const auto before = notificationBodies().size();
    // A file where the settings folder should be: every save fails.
    const std::string folder = env_.path("config/vantrel");
    std::filesystem::remove_all(folder);
    // A plain file where the settings folder should be makes every save fail.
    writeFile(folder, "not a folder");
    vm_->settings.get()->setPort(40556);
    vm_->settings.get()->setAutoConnect(true);
    vm_->saveSettings();
    settle();
    auto bodies = notificationBodies();
    // Two settings fail, but the user is told once.
    ASSERT_EQ(bodies.size(), before + 1) << testing::PrintToString(bodies);
    std::string expected = DefaultLocalizer().getLocalizedString("SettingsNotSaved");
    ASSERT_NE(expected.find("%@"), std::string::npos);
    // The localized text names the folder in place of its "%@".
    expected.replace(expected.find("%@"), 2, folder);
    EXPECT_EQ(bodies.back(), expected);
    EXPECT_EQ(factory_->notifications()->requests().back().categoryIdentifier, "VANTREL_warning");
    // Each failed save is still in the log.
    EXPECT_NE(readFile(logFile()).find("Setting VLX_Port not saved to " + folder + "/defaults.json"), std::string::npos);
}

TEST_F(VantrelViewModelTest, StartUpUpdateCheckWithoutUpdaterEndsAtOnce) {
    make();
    bool done = false;
    // No update progress is set on the factory, and the check still runs its completion.
    vm_->checkForUpdatesAtStartup([&] { done = true; });
    // The flag is set before the call returns.
    EXPECT_TRUE(vm_->isCheckingForUpdates.get());
    ASSERT_TRUE(spinUntil([&] { return done; }));
    // When the check ends, every flag is cleared except completion, and progress stays at 0.
    EXPECT_FALSE(vm_->isCheckingForUpdates.get());
    EXPECT_FALSE(vm_->isDownloadingUpdate.get());
    EXPECT_TRUE(vm_->updateCheckCompleted.get());
    EXPECT_EQ(vm_->updateProgress.get(), 0.0);
}

TEST_F(VantrelViewModelTest, StartUpUpdateProgressDrivesTheDownloadFlag) {
    // The updater double reports these three progress values in order.
    factory_->updateProgress = std::vector<double>{0.0, 0.5, 1.0};
    make();
    std::vector<bool> downloading;
    auto watch = vm_->isDownloadingUpdate.observe([&](const bool& v) { downloading.push_back(v); });
    bool done = false;
    vm_->checkForUpdatesAtStartup([&] { done = true; });
    ASSERT_TRUE(spinUntil([&] { return done; }));
    // The whole sequence of the download flag across progress 0, 0.5 and 1.0 is asserted, ending
    // false with progress at 1.0.
    EXPECT_EQ(downloading, (std::vector<bool>{false, true, false, false}));
    EXPECT_EQ(vm_->updateProgress.get(), 1.0);
    EXPECT_TRUE(vm_->updateCheckCompleted.get());
}

TEST_F(VantrelViewModelTest, MenuUpdateCheckReportsProgressOnly) {
    factory_->updateProgress = std::vector<double>{0.25, 1.0};
    make();
    bool offThread = false;
    // Progress may come from a worker, but observers must only ever see it on the GUI thread.
    auto watch = vm_->updateProgress.observe([&](const double&) { offThread |= !onGuiThread(); });
    vm_->checkForUpdates();
    settle();
    EXPECT_EQ(vm_->updateProgress.get(), 1.0);
    EXPECT_FALSE(offThread);
    // A check from the menu leaves the start-up flags alone; only progress moves.
    EXPECT_FALSE(vm_->isCheckingForUpdates.get());
    EXPECT_FALSE(vm_->isDownloadingUpdate.get());
    EXPECT_FALSE(vm_->updateCheckCompleted.get());
}

TEST_F(VantrelViewModelTest, MenuUpdateCheckIgnoresPressesWhileOneRuns) {
    factory_->updateProgress = std::vector<double>{};
    std::promise<void> gate;
    // The menu check waits at this future, so the first check stays running while the other
    // presses arrive.
    factory_->menuGate = gate.get_future().share();
    make();
    for (int press = 0; press < 3; ++press) vm_->checkForUpdates();
    drainMainQueue();  // the check itself holds at the gate
    // Three presses during one running check make only one updater.
    EXPECT_EQ(factory_->updaters.load(), 1) << "one check for three presses";
    EXPECT_TRUE(factory_->notifications()->requests().empty());
    gate.set_value();
    // Opening the gate lets the check finish, which gives exactly one notification.
    ASSERT_TRUE(spinUntil([this] { return factory_->notifications()->requests().size() == 1; }));
    settle();
    // After that answer, a new press starts a second check and a second updater.
    vm_->checkForUpdates();
    ASSERT_TRUE(spinUntil([this] { return factory_->notifications()->requests().size() == 2; }))
        << "a press after the answer checks again";
    EXPECT_EQ(factory_->updaters.load(), 2);
}

TEST_F(VantrelViewModelTest, SavedSettingsAreSeenByANewReader) {
    make();
    vm_->settings.get()->setCredentialsLink("https://example.invalid/link");
    vm_->settings.get()->setAutoConnect(true);
    vm_->saveSettings();
    // A new reader loads from disk, so it sees only what saveSettings wrote.
    auto reread = VlxSettings::load();
    EXPECT_EQ(reread->credentialsLink(), "https://example.invalid/link");
    EXPECT_TRUE(reread->autoConnect());
}

TEST_F(VantrelViewModelTest, QuittingStopsTheConnection) {
    make();
    vm_->toggleConnection();
    settle();
    vm_->onExit();
    // Quitting ends with an exit call to the connection manager and forwarding set back to
    // DISABLED.
    EXPECT_EQ(factory_->connection()->calls().back(), "exit");
    EXPECT_EQ(factory_->systemSettingsManager()->forwardingCalls().back().mode, SystemTrafficForwarding::DISABLED);
}

TEST_F(VantrelViewModelTest, AConnectStillCheckingForAVpnAtQuitNeverStarts) {
    // The start-up check with automatic connect, and Connect from the menu: both wait for
    // the VPN answer, which comes only after the quit has stopped everything.
    struct Case {
        std::string name;
        std::function<void(VantrelViewModel&)> act;
    };
    const std::vector<Case> cases = {
        {"start-up check", [](VantrelViewModel& vm) { vm.checkVpnStatus(); }},
        {"connect", [](VantrelViewModel& vm) { vm.toggleConnection(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        factory_ = std::make_shared<TestBackendFactory>();
        make();
        vm_->settings.get()->setAutoConnect(true);
        std::promise<void> answer;
        // The VPN answer is held until after onExit, so the quit always comes first.
        uiManager()->vpnGate = answer.get_future().share();
        c.act(*vm_);
        vm_->onExit();
        answer.set_value();
        settle();
        // Once quit, neither a pending start-up check nor a pending connect toggles, and no
        // warning opens.
        EXPECT_EQ(factory_->connection()->count("toggle"), 0u);
        EXPECT_EQ(factory_->connection()->calls().back(), "exit");
        EXPECT_FALSE(vm_->showVpnWarningDialog.get());
        vm_.reset();
    }
}

TEST_F(VantrelViewModelTest, UpdateFoldersLeftBehindGoAtStartUpAndOnesInUseAtQuit) {
    // A leftover update folder with the same prefix as the ones downloads use.
    const std::string stale = env_.path("tmp/vlx-update-Ab12Cd");
    std::filesystem::create_directories(stale);
    std::filesystem::permissions(stale, std::filesystem::perms::owner_all);
    make();
    bool done = false;
    vm_->checkForUpdatesAtStartup([&] { done = true; });
    ASSERT_TRUE(spinUntil([&] { return done; }));
    // The start-up update check removes folders left by earlier runs.
    EXPECT_FALSE(std::filesystem::exists(stale));

    // A folder still in use during this run is removed only at quit.
    PrivateTempFolder downloading{"vlx-update-"};
    vm_->onExit();
    EXPECT_FALSE(std::filesystem::exists(downloading.path()));
}

TEST_F(VantrelViewModelTest, LogTextShowsTheNewestLinesFirst) {
    make();
    EXPECT_EQ(vm_->logText.get(), "");
    // Lines logged 1 to 3 must come back newest first, with no blank line at the top.
    for (int i = 1; i <= 3; ++i) vm_->logger()->logMessage("line " + std::to_string(i));
    settle();
    const std::string text = vm_->logText.get();
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.front(), '\n');
    EXPECT_LT(text.find("line 3"), text.find("line 2"));
    EXPECT_LT(text.find("line 2"), text.find("line 1"));

    for (int i = 4; i <= 150; ++i) vm_->logger()->logMessage("line " + std::to_string(i));
    settle();
    const std::string many = vm_->logText.get();
    EXPECT_EQ(std::count(many.begin(), many.end(), '\n'), 98) << "99 lines";
    EXPECT_NE(many.find("line 150"), std::string::npos);
    EXPECT_NE(many.find("line 52"), std::string::npos);
    EXPECT_EQ(many.find("line 51\n"), std::string::npos);

    // With the file gone, refreshing shows a fixed message instead of old text.
    std::filesystem::remove(logFile());
    vm_->refreshLogText();
    settle();
    EXPECT_EQ(vm_->logText.get(), "Can't find log file.");
}

TEST_F(VantrelViewModelTest, ABurstOfLinesGivesOneReload) {
    make();
    settle();
    int reloads = 0;
    auto watch = vm_->logText.observe([&](const std::string&) { ++reloads; });
    // 200 lines logged in a burst give one reload of the text, not 200.
    for (int i = 1; i <= 200; ++i) vm_->logger()->logMessage("burst " + std::to_string(i));
    settle();
    EXPECT_EQ(reloads, 1);
    // Each shown line starts with its time stamp, so the text cannot start with the message
    // itself.
    EXPECT_EQ(vm_->logText.get().rfind("burst 200", 0), std::string::npos) << "starts with the stamp";
    EXPECT_NE(vm_->logText.get().find("burst 200"), std::string::npos);
}

TEST_F(VantrelViewModelTest, AGiganticLogLineIsReadOffTheGuiThreadInABoundedTail) {
    make();
    settle();
    // A sparse gigabyte with no line break, as a huge configuration answer once made.
    std::filesystem::resize_file(logFile(), std::uintmax_t{1} << 30);
    test::resetPeakResident();
    const auto residentBefore = test::peakResidentBytes();
    const auto readBefore = test::bytesReadSoFar();
    const auto guiReadBefore = test::bytesReadByThisThread();

    vm_->refreshLogText();
    // The refresh call reads less than 64 KiB on the GUI thread; the rest is read on a worker.
    EXPECT_LT(test::bytesReadByThisThread() - guiReadBefore, 64u * 1024) << "the GUI thread reads nothing";
    settle();

    // Under 1 MiB is read in all, and peak memory grows by less than 16 MiB.
    EXPECT_LT(test::bytesReadSoFar() - readBefore, 1u << 20);
    EXPECT_LT(test::peakResidentBytes() - residentBefore, 16u << 20);
    const std::string shown = vm_->logText.get();
    EXPECT_TRUE(shown.ends_with("\u2026")) << "cut for the box";
    // The shown line ends with an ellipsis and is at most four bytes per allowed character.
    EXPECT_LE(shown.size(), 4 * ShownLogLines::maxLineCharacters);
}

TEST_F(VantrelViewModelTest, BytesThatAreNotUtf8ShowAsReplacementCharacters) {
    make();
    {
        std::ofstream out(logFile(), std::ios::binary | std::ios::app);
        // The second line holds byte 0xFF, which is never valid in UTF-8.
        out << "2026-01-01 00:00:00 GMT+0: before\n2026-01-01 00:00:01 GMT+0: bad \xff byte\n";
    }
    vm_->refreshLogText();
    settle();
    // The bad byte becomes U+FFFD, written as EF BF BD, and the lines come newest first.
    EXPECT_EQ(vm_->logText.get(),
              "2026-01-01 00:00:01 GMT+0: bad \xEF\xBF\xBD byte\n2026-01-01 00:00:00 GMT+0: before");
}

TEST_F(VantrelViewModelTest, LoggingOffTheGuiThreadRefreshesOnALaterTurn) {
    make();
    std::atomic<bool> offThread{false};
    auto watch = vm_->logText.observe([&](const std::string&) { offThread = offThread || !onGuiThread(); });
    std::thread writer([this] { vm_->logger()->logMessage("from a worker"); });
    writer.join();
    // A worker's line is not in the text when the write returns; it appears only after the GUI
    // thread's next turn.
    EXPECT_EQ(vm_->logText.get().find("from a worker"), std::string::npos);
    settle();
    EXPECT_NE(vm_->logText.get().find("from a worker"), std::string::npos);
    EXPECT_FALSE(offThread);
}

TEST_F(VantrelViewModelTest, UnreadableLogDoesNotFeedARefreshLoop) {
    make();
    settle();  // the first load, read on a worker
    int refreshes = 0;
    auto watch = vm_->logText.observe([&](const std::string&) { ++refreshes; });
    std::filesystem::remove(logFile());
    // A folder at the log's path exists but cannot be read as a file.
    std::filesystem::create_directory(logFile());  // exists, but cannot be read as text
    vm_->refreshLogText();
    settle();
    // Extra turns of the main queue give a refresh loop time to show up as more than one refresh.
    drainMainQueue(10);
    EXPECT_EQ(refreshes, 1);
    // The read error is shown once, at the start of the text.
    EXPECT_EQ(vm_->logText.get().rfind("Log file read error: ", 0), 0u) << vm_->logText.get();
}

TEST_F(VantrelViewModelTest, OpeningTheLogFallsBackToItsFolder) {
    make();
    const std::string folder = env_.path("data/vantrel/logs");
    vm_->openLogFile();
    // When the log file exists, the file itself is opened.
    EXPECT_EQ(factory_->fileManager()->opened().back(), logFile());

    std::filesystem::remove_all(folder);
    vm_->openLogFile();
    // With the folder gone, opening the log makes the folder and opens it instead.
    EXPECT_TRUE(std::filesystem::is_directory(folder)) << "the missing folder is made";
    EXPECT_EQ(factory_->fileManager()->opened().back(), folder);
    vm_->openLogsFolder();
    EXPECT_EQ(factory_->fileManager()->opened().back(), folder);
}

TEST_F(VantrelViewModelTest, AssigningTheSameValueStillNotifies) {
    make();
    settle();  // the first load of the log text
    int willChange = 0;
    std::vector<bool> received;
    auto a = vm_->objectWillChange.add([&] { ++willChange; });
    auto b = vm_->isConnected.subscribe([&](const bool& v) { received.push_back(v); });
    // isConnected is already false, yet setting it to false again still notifies.
    vm_->onProxyChanged(false);
    settle();
    // Two false values reach the subscriber although the value never changes.
    EXPECT_EQ(received, (std::vector<bool>{false, false}));
    EXPECT_EQ(willChange, 2);  // isConnected and isLoading
}

}  // namespace
}  // namespace vlx::test
