/*
 * Drives the application delegate through start-up, the tray menu, VPN alerts, quitting, handover,
 * single-instance hand-off, the no-tray fallback, update answers and the start-up proof. It runs
 * against a TestBackendFactory of doubles, with a status-notifier tray host in a process of its
 * own. Each test builds a delegate on a lock in the test environment's runtime folder and spins
 * the Qt event loop until the state it waits for. It then checks menus, windows, the view model's
 * log and the calls the doubles recorded. Tests that loop over cases replace the factory, end and
 * reset the delegate, and call VlxComponent::resetForTesting between cases.
 */
#include <filesystem>
#include <map>
#include <future>
#include <string>
#include <algorithm>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include "AppTestSupport.h"
#include "StatusReports.h"
#include "TestBackendFactory.h"
#include "TestNotificationServer.h"
#include "app/assets/AssetNames.h"
#include "app/shell/ActivationChannel.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/StartupProofWriter.h"
#include "app/views/LaunchScreenView.h"
#include "app/views/SettingsView.h"
#include "app/views/SettingsWindow.h"
#include "app/views/TrayMenuWindow.h"
#include "doubles/RecordingConnectionManager.h"
#include "support/FullFolder.h"
#include "support/TlsTestSite.h"

namespace vlx::test {
namespace {

// Fixture owning the factory, the delegate, the tray host process and a promise that can hold the
// start-up update check. TearDown opens that gate before settling, so a test that held the check
// and never released it does not leave it waiting.
class AppDelegateTest : public AppTest {
protected:
    // A desktop with a tray host unless a test takes it away.
    void SetUp() override {
        // The base set-up runs first, so the environment exists before the tray host starts.
        AppTest::SetUp();
        startTrayHost();
    }
    // The status-notifier tray host in a process of its own (a blocking bus call to a
    // host on this thread would wait for itself).
    void startTrayHost() {
        trayHost_.setProgram(QStringLiteral(VLX_TRAY_HOST));
        trayHost_.start();
        ASSERT_TRUE(trayHost_.waitForStarted());
        // Waits for a line or for the host to end, so a host that dies before its handshake fails
        // the next assertion.
        ASSERT_TRUE(spinUntil([this] { return trayHost_.canReadLine() || trayHost_.state() != QProcess::Running; }));
        // The host writes "host ready" once it is registered; any other first line fails the
        // set-up.
        ASSERT_EQ(trayHost_.readLine().trimmed(), "host ready");
    }
    void stopTrayHost() {
        // A host already gone, as after stopTrayHost or the "quit" test, is left alone; otherwise
        // it is killed and awaited so a later start does not overlap it.
        if (trayHost_.state() == QProcess::NotRunning) return;
        trayHost_.kill();
        trayHost_.waitForFinished();
    }
    void startLaunching() {
        // Every delegate built here uses the same lock path, so after a reset the next one in a
        // loop can take the lock again.
        delegate_ = std::make_unique<AppDelegate>(factory_, lockPath());
        QObject::connect(delegate_.get(), &AppDelegate::startupFinished, [this] { started_ = true; });
        // Same order as the application: will-finish, then did-finish.
        delegate_->applicationWillFinishLaunching();
        delegate_->applicationDidFinishLaunching();
        // Start-up ends on a later turn of the event loop: no tray item before it.
        EXPECT_EQ(delegate_->statusBarItem(), nullptr);
        EXPECT_NE(delegate_->splashWindow(), nullptr);
    }
    void launch() {
        startLaunching();
        // Fails the test if startupFinished never arrives.
        ASSERT_TRUE(spinUntil([this] { return started_; }));
    }
    // The start-up update check holds until openGate().
    void holdUpdateCheck(std::vector<double> progress) {
        // The factory reports these fractions as update progress; {0.5} shows "50%" on the splash.
        factory_->updateProgress = std::move(progress);
        // Shared, so the factory's check can wait on the gate without owning the promise.
        factory_->startupGate = gate_.get_future().share();
    }
    void openGate() {
        // set_value may be called only once on a std::promise, so a second call here returns
        // early.
        if (gateOpen_) return;
        gateOpen_ = true;
        gate_.set_value();
    }
    void TearDown() override {
        // Only a test that called holdUpdateCheck has a valid gate.
        if (factory_->startupGate.valid()) openGate();
        settle();
        // The delegate goes before the tray host, so it never sees the host vanish while being
        // torn down.
        delegate_.reset();
        stopTrayHost();
        AppTest::TearDown();
    }
    std::string lockPath() const { return env_.path("runtime/com.vantrel.app.lock"); }

    // The menu as "title|tag|shortcut" lines; separators as "-".
    std::vector<std::string> menuItems() const {
        std::vector<std::string> items;
        for (QAction* item : delegate_->menu()->actions()) {
            if (item->isSeparator()) {
                items.push_back("-");
            } else {
                // Gives lines such as "Settings...|0|Ctrl+," or "Connect|1|": title, the item's
                // integer data and its shortcut text.
                items.push_back(item->text().toStdString() + "|" + std::to_string(item->data().toInt()) + "|" +
                                item->shortcut().toString().toStdString());
            }
        }
        return items;
    }
    QAction* item(const std::string& title) const {
        // First item whose text matches exactly; nullptr when none does.
        for (QAction* item : delegate_->menu()->actions())
            if (item->text().toStdString() == title) return item;
        return nullptr;
    }

    // Answers the VPN alert on screen: a button's title, or "escape".
    void answerAlert(const std::string& answer) {
        QMessageBox* alert = delegate_->vpnAlert();
        ASSERT_NE(alert, nullptr);
        // "escape" rejects the box, as the Escape key would, instead of clicking a button.
        if (answer == "escape") {
            alert->reject();
            return;
        }
        for (QAbstractButton* button : alert->buttons()) {
            if (button->text().toStdString() == answer) {
                button->click();
                return;
            }
        }
        FAIL() << "no button " << answer;
    }
    // True only when the box exists and is on screen; a box already built but hidden counts as not
    // shown.
    bool alertShown() const { return delegate_->vpnAlert() && delegate_->vpnAlert()->isVisible(); }

    std::shared_ptr<TestBackendFactory> factory_ = std::make_shared<TestBackendFactory>();
    std::unique_ptr<AppDelegate> delegate_;
    QProcess trayHost_;
    bool started_ = false;
    std::promise<void> gate_;
    bool gateOpen_ = false;
};

// Disconnected: Connect carries data 1, and the other items 0.
const std::vector<std::string> disconnectedMenu = {
    "Connect|1|", "-", "Settings...|0|Ctrl+,", "Check for updates...|0|", "-", "Exit|0|Ctrl+Q"};
// Connected: Disconnect and the added "Update configuration" item, with data 1 and 2.
const std::vector<std::string> connectedMenu = {"Disconnect|1|",        "Update configuration|2|", "-",
                                                "Settings...|0|Ctrl+,", "Check for updates...|0|", "-",
                                                "Exit|0|Ctrl+Q"};

TEST_F(AppDelegateTest, StartUpBuildsTheTrayItemAndItsMenu) {
    launch();
    ASSERT_NE(delegate_->statusBarItem(), nullptr);
    EXPECT_EQ(delegate_->statusBarItem()->contextMenu(), delegate_->menu());
    EXPECT_EQ(menuItems(), disconnectedMenu);
    // The start-up check finished without a hold, since no gate was set.
    EXPECT_TRUE(delegate_->viewModel()->updateCheckCompleted.get());
    EXPECT_EQ(delegate_->viewModel()->iconManager(), delegate_->iconManager());
    EXPECT_EQ(delegate_->settingsWindow(), nullptr) << "the tray item is the way in";
    EXPECT_EQ(delegate_->noTrayNotice(), nullptr);
    // A normal start asks for no notification.
    EXPECT_TRUE(factory_->notifications()->requests().empty());
    settle();
    // Checked after settle, so a late no-tray message would already be in the log.
    EXPECT_EQ(delegate_->viewModel()->logText.get().find("No system tray is available"), std::string::npos);
}

TEST_F(AppDelegateTest, SplashShowsTheUpdateProgressWhileNoTrayItemExists) {
    // Holds the check with one progress value, 0.5, which the splash should show as "50%".
    holdUpdateCheck({0.5});
    startLaunching();
    QWidget* splash = delegate_->splashWindow();
    auto* view = splash->findChild<LaunchScreenView*>();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(spinUntil([&] { return view->progressBar()->isVisible(); }));
    EXPECT_EQ(view->percentageLabel()->text(), "50%");
    EXPECT_TRUE(splash->isVisible());
    EXPECT_EQ(splash->size(), QSize(500, 500));
    EXPECT_TRUE(splash->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(splash->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(splash->testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_EQ(view->geometry(), QRect(0, 0, 500, 500)) << "the view fills the window";
    // Twenty extra turns of the event loop, while the gate keeps the check and so the start-up
    // unfinished.
    for (int turn = 0; turn < 20; ++turn) QCoreApplication::processEvents();
    EXPECT_EQ(delegate_->statusBarItem(), nullptr) << "no tray item while the check runs";
    EXPECT_FALSE(started_);
    openGate();
    ASSERT_TRUE(spinUntil([this] { return started_; }));
}

TEST_F(AppDelegateTest, SplashClosesInTheTurnThatBuildsTheTrayItem) {
    holdUpdateCheck({});
    startLaunching();
    // What each turn of the event loop sees: the splash, the tray item, both or neither.
    std::vector<std::string> turns;
    QTimer probe;
    // A zero-interval timer samples every turn and records only changes, so repeated states fold
    // into one entry.
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const std::string seen =
            std::string(delegate_->splashWindow() ? "splash" : "") + (delegate_->statusBarItem() ? "tray" : "");
        if (turns.empty() || turns.back() != seen) turns.push_back(seen);
    });
    probe.start(0);
    bool trayAtClose = false;
    // Records whether the tray item and menu already exist at the moment the splash object is
    // destroyed.
    QObject::connect(delegate_->splashWindow(), &QObject::destroyed,
                     [&] { trayAtClose = delegate_->statusBarItem() && delegate_->menu(); });
    // A condition that never holds just runs the event loop until spinUntil's limit.
    spinUntil([] { return false; }, 100);
    openGate();
    ASSERT_TRUE(spinUntil([this] { return started_; }));
    spinUntil([] { return false; }, 100);
    // Exactly "splash" then "tray": never a turn with both or with neither.
    EXPECT_EQ(turns, (std::vector<std::string>{"splash", "tray"}));
    EXPECT_TRUE(trayAtClose) << "the tray item and its menu exist when the splash goes";
}

TEST_F(AppDelegateTest, InstalledUpdateEndsStartUpBeforeTheTrayItem) {
    // Progress reaching 1.0, with an install, ends start-up as an update restart.
    factory_->updateProgress = std::vector<double>{0.5, 1.0};
    factory_->updateInstalls = true;
    VlxSettings::load()->setAutoConnect(true);
    startLaunching();
    settle();
    EXPECT_FALSE(started_);
    EXPECT_EQ(delegate_->statusBarItem(), nullptr);
    EXPECT_NE(delegate_->splashWindow(), nullptr) << "the splash stays until the application ends";
    // Auto-connect is on, yet no toggle happens.
    EXPECT_EQ(factory_->connection()->count("toggle"), 0u) << "nothing connects just before the restart";
}

TEST_F(AppDelegateTest, ConnectAtStartUpOnlyWithoutAVpn) {
    struct Case {
        bool autoConnect;
        bool vpn;
        bool warning;
        size_t toggles;
    };
    // Only auto-connect without a VPN toggles once; with a VPN the warning shows instead, and
    // without auto-connect nothing happens.
    for (const auto& c : std::vector<Case>{{true, false, false, 1}, {true, true, true, 0}, {false, false, false, 0}}) {
        SCOPED_TRACE("autoConnect " + std::to_string(c.autoConnect) + " vpn " + std::to_string(c.vpn));
        // A fresh factory per case, so toggle counts and VPN state do not carry over.
        factory_ = std::make_shared<TestBackendFactory>();
        factory_->vpnActive = c.vpn;
        VlxSettings::load()->setAutoConnect(c.autoConnect);
        // launch waits on started_, so it must be false again before each case.
        started_ = false;
        launch();
        settle();
        EXPECT_EQ(factory_->connection()->count("toggle"), c.toggles);
        EXPECT_EQ(alertShown(), c.warning);
        EXPECT_EQ(delegate_->viewModel()->isVpnConnected.get(), c.vpn);
        if (c.warning) {
            // No settings window is open at start-up, so the alert has no parent.
            EXPECT_EQ(delegate_->vpnAlert()->parentWidget(), nullptr) << "no settings window: a window of its own";
            answerAlert("Cancel");
            settle();
            EXPECT_FALSE(delegate_->viewModel()->showVpnWarningDialog.get());
            EXPECT_EQ(factory_->connection()->count("toggle"), 0u);
        }
        // Ends the case the way the application ends, then resets the component state for the next
        // launch.
        delegate_->applicationWillTerminate();
        delegate_.reset();
        settle();
        VlxComponent::resetForTesting();
    }
}

TEST_F(AppDelegateTest, VpnInfoAlertAnswersClearItsFlag) {
    launch();
    auto vm = delegate_->viewModel();
    // Both the OK button and escape must clear the flag.
    for (const std::string answer : {"OK", "escape"}) {
        SCOPED_TRACE(answer);
        vm->showVpnInfoDialog.set(true);
        ASSERT_TRUE(spinUntil([this] { return alertShown(); }));
        EXPECT_EQ(delegate_->vpnAlert()->text(), "VPN detected");
        EXPECT_EQ(delegate_->vpnAlert()->icon(), QMessageBox::Information);
        answerAlert(answer);
        settle();
        EXPECT_FALSE(vm->showVpnInfoDialog.get());
        // Waits until the delegate has let the answered alert go before the next answer opens
        // another.
        ASSERT_TRUE(spinUntil([this] { return delegate_->vpnAlert() == nullptr; }));
    }
    // The information alert never connects.
    EXPECT_EQ(factory_->connection()->count("toggle"), 0u);
}

TEST_F(AppDelegateTest, MenuFollowsTheConnectionState) {
    launch();
    auto vm = delegate_->viewModel();
    vm->onProxyChanged(true);
    settle();
    EXPECT_EQ(menuItems(), connectedMenu);
    // The same state twice must not add a second "Update configuration".
    vm->onProxyChanged(true);
    settle();
    EXPECT_EQ(menuItems(), connectedMenu) << "a second true adds no second update item";
    vm->onProxyChanged(false);
    settle();
    EXPECT_EQ(menuItems(), disconnectedMenu);
}

TEST_F(AppDelegateTest, MenuItemsReachTheBackEnd) {
    launch();
    item("Connect")->trigger();
    settle();
    EXPECT_EQ(menuItems(), connectedMenu);
    item("Update configuration")->trigger();
    settle();
    item("Settings...")->trigger();
    EXPECT_NE(delegate_->settingsWindow(), nullptr);
    item("Check for updates...")->trigger();
    item("Disconnect")->trigger();
    settle();
    // Only connection actions reach the connection double; Settings and the update check do not
    // add calls there.
    EXPECT_EQ(factory_->connection()->calls(), (std::vector<std::string>{"toggle", "refresh", "toggle"}));
    // The update check from the menu builds one updater.
    EXPECT_EQ(factory_->updaters.load(), 1) << "the menu's update check ran";
    EXPECT_EQ(menuItems(), disconnectedMenu);
}

TEST_F(AppDelegateTest, StatusIconFollowsTheViewModel) {
    launch();
    auto vm = delegate_->viewModel();
    settle();
    // Each state reaches the tray once: a second drive would set the picture twice and
    // start the animation over.
    std::vector<std::string> shown;
    std::vector<bool> animating;
    auto icons = delegate_->iconManager()->currentIcon.subscribe([&](const std::string& name) { shown.push_back(name); });
    auto animation = delegate_->iconManager()->isAnimating.subscribe([&](bool on) { animating.push_back(on); });
    // Cleared after subscribing, so only changes made below are counted.
    shown.clear();
    animating.clear();
    vm->changeIcon(IconState::warn);
    settle();
    EXPECT_EQ(delegate_->iconManager()->currentIcon.get(), "vlx.warn");
    EXPECT_EQ(shown, std::vector<std::string>{"vlx.warn"});
    vm->startLoadingAnimation();
    settle();
    EXPECT_TRUE(delegate_->iconManager()->isAnimating.get());
    // The animation started exactly once for one startLoadingAnimation.
    EXPECT_EQ(std::count(animating.begin(), animating.end(), true), 1);
    // An error tool tip stops the animation and shows the "vlx.exp" picture.
    vm->showToolTip("failed", ToolTipType::error);
    settle();
    EXPECT_FALSE(delegate_->iconManager()->isAnimating.get());
    EXPECT_EQ(delegate_->iconManager()->currentIcon.get(), "vlx.exp");
    EXPECT_EQ(shown, (std::vector<std::string>{"vlx.warn", "vlx.exp"}));
}

TEST_F(AppDelegateTest, VpnWarningYesConnectsAndCancelDoesNot) {
    factory_->vpnActive = true;
    launch();
    struct Case {
        std::string answer;
        size_t toggles;
    };
    // The factory is kept across cases, so counts are cumulative: Cancel and escape leave 0, and
    // Yes, last, makes it 1.
    for (const auto& c : std::vector<Case>{{"Cancel", 0}, {"escape", 0}, {"Yes", 1}}) {
        SCOPED_TRACE(c.answer);
        item("Connect")->trigger();
        ASSERT_TRUE(spinUntil([this] { return alertShown(); }));
        QMessageBox* alert = delegate_->vpnAlert();
        EXPECT_EQ(alert->text(), "VPN detected");
        EXPECT_NE(alert->informativeText().toStdString().find("VPN"), std::string::npos);
        settle();
        // The log records the question's text as it was shown.
        EXPECT_NE(delegate_->viewModel()->logText.get().find("Shown: VPN detected: " +
                                                             alert->informativeText().toStdString()),
                  std::string::npos)
            << "the log keeps what was asked";
        answerAlert(c.answer);
        settle();
        EXPECT_FALSE(delegate_->viewModel()->showVpnWarningDialog.get());
        EXPECT_EQ(factory_->connection()->count("toggle"), c.toggles);
        ASSERT_TRUE(spinUntil([this] { return delegate_->vpnAlert() == nullptr; })) << "the alert goes away";
    }
    // The Yes case left the connection up.
    EXPECT_TRUE(delegate_->viewModel()->isConnected.get());
}

TEST_F(AppDelegateTest, QuittingStopsTheConnectionThenReleasesTheLock) {
    launch();
    item("Connect")->trigger();
    settle();
    // The lock file exists while the first instance runs.
    ASSERT_TRUE(std::filesystem::exists(lockPath()));
    delegate_->applicationWillTerminate();
    // Quitting ends with an exit call to the connection, then disables system traffic forwarding
    // and removes the lock file.
    EXPECT_EQ(factory_->connection()->calls().back(), "exit");
    EXPECT_EQ(factory_->systemSettingsManager()->forwardingCalls().back().mode, SystemTrafficForwarding::DISABLED);
    EXPECT_FALSE(std::filesystem::exists(lockPath()));
}

TEST_F(AppDelegateTest, ACopyReplacedWhileConnectedHasTheNextOneConnectAgain) {
    // The install script names the copy it is about to quit in a file beside the lock.
    const std::string handover = env_.path("runtime/com.vantrel.app.handover");
    // Only a connected copy whose own process id is in the file turns it into "connected". No
    // file, another id (pid + 1) or a disconnected copy leave it exactly as the script wrote it.
    struct Case {
        const char* name;
        bool connected;
        std::string asked;  // what the script wrote; "" for nothing
        bool word;          // the quitting copy leaves "connected"
    } cases[] = {
        {"connected, asked", true, std::to_string(::getpid()), true},
        {"connected, nobody asked", true, "", false},
        {"connected, another process asked", true, std::to_string(::getpid() + 1), false},
        {"disconnected, asked", false, std::to_string(::getpid()), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        factory_ = std::make_shared<TestBackendFactory>();
        VlxSettings::load()->setAutoConnect(false);
        started_ = false;
        launch();
        if (c.connected) {
            item("Connect")->trigger();
            // Waits for the connection to be up, since the word is written only when quitting
            // while connected.
            ASSERT_TRUE(spinUntil([this] { return delegate_->viewModel()->isConnected.get(); }));
        }
        // Starts each case without a marker left by the one before.
        std::filesystem::remove(handover);
        // Written with its newline, as ask writes it.
        if (!c.asked.empty()) writeFile(handover, c.asked + "\n");
        delegate_->applicationWillTerminate();
        EXPECT_EQ(factory_->connection()->calls().back(), "exit") << "it still quits as always";
        // Expected file text: "connected\n" in the first case, the asked id with its newline in
        // the two cases that leave the file, and "" when no file exists.
        EXPECT_EQ(std::filesystem::exists(handover) ? readFile(handover) : "", c.word ? "connected\n" : c.asked + (c.asked.empty() ? "" : "\n"));
        delegate_.reset();
        settle();
        VlxComponent::resetForTesting();

        // The next copy takes the word, whatever it says, and connects only on "connected":
        // through the start-up road, which asks about a VPN first.
        factory_ = std::make_shared<TestBackendFactory>();
        started_ = false;
        launch();
        settle();
        // The next start connects only when it found the word.
        EXPECT_EQ(factory_->connection()->count("toggle"), c.word ? 1u : 0u);
        // The file is taken away whatever it said.
        EXPECT_FALSE(std::filesystem::exists(handover));
        delegate_->applicationWillTerminate();
        delegate_.reset();
        settle();
        VlxComponent::resetForTesting();
    }
}

TEST_F(AppDelegateTest, SecondInstanceHandsOverAndBuildsNothing) {
    launch();
    bool activated = false;
    QObject::connect(delegate_.get(), &AppDelegate::activationReceived, [&] { activated = true; });

    // A lock another instance holds: this delegate is the second instance.
    const std::string otherLock = env_.path("runtime/other.lock");
    platform::InstanceLock other(otherLock);
    // flock locks belong to each open file, so the second delegate's own open and lock of this
    // path fails even within this process.
    ASSERT_TRUE(other.checkAndRegisterAsFirstInstance());
    auto secondFactory = std::make_shared<TestBackendFactory>();
    AppDelegate second(secondFactory, otherLock);
    second.applicationWillFinishLaunching();
    second.applicationDidFinishLaunching();
    EXPECT_FALSE(second.isFirstInstance());
    EXPECT_EQ(second.viewModel(), nullptr);
    // A second instance builds no back end at all.
    EXPECT_TRUE(secondFactory->steps().empty());
    // Its start is passed on to the first delegate as an activation.
    EXPECT_TRUE(spinUntil([&] { return activated; }));
    second.applicationWillTerminate();
    // The lock still names this process, as written by the InstanceLock above.
    EXPECT_EQ(readFile(otherLock), std::to_string(::getpid())) << "a second instance leaves the lock alone";
    EXPECT_TRUE(other.isHeld());
}

// nullptr when no settings window is open or it is not a SettingsWindow.
SettingsView* settingsView(AppDelegate& delegate) {
    auto* window = dynamic_cast<SettingsWindow*>(delegate.settingsWindow());
    return window ? window->view() : nullptr;
}

TEST_F(AppDelegateTest, SettingsItemOpensOneWindowAndBringsItForward) {
    launch();
    EXPECT_EQ(delegate_->settingsWindow(), nullptr);
    item("Settings...")->trigger();
    QWidget* window = delegate_->settingsWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), "vantrel Settings") << "not taken for the desktop's own settings";
    EXPECT_FALSE(window->windowIcon().isNull());
    EXPECT_TRUE(spinUntil([window] { return QApplication::activeWindow() == window; }));
    // An unsaved edit that would be lost if a second trigger built a new window.
    settingsView(*delegate_)->linkField()->setText("unsaved edit");

    item("Settings...")->trigger();
    EXPECT_EQ(delegate_->settingsWindow(), window);
    EXPECT_EQ(settingsView(*delegate_)->credentialsUrl(), "unsaved edit");
    // Exactly one top-level window of its kind, not a second copy.
    EXPECT_EQ(QApplication::topLevelWidgets().count(window), 1);
}

TEST_F(AppDelegateTest, ClosedSettingsWindowIsReplacedByOneShowingTheStoredSettings) {
    launch();
    delegate_->viewModel()->settings.get()->setCredentialsLink("https://vantrel-config.com/getonlineconfigsq/stored");
    item("Settings...")->trigger();
    SettingsView* first = settingsView(*delegate_);
    first->linkField()->setText("unsaved edit");
    QTest::mouseClick(first->autoConnectRow(), Qt::LeftButton);
    delegate_->settingsWindow()->close();
    // Closing drops the delegate's reference to the window.
    EXPECT_EQ(delegate_->settingsWindow(), nullptr) << "a closed window is not the open one";

    item("Settings...")->trigger();
    SettingsView* second = settingsView(*delegate_);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(second->isVisible());
    // The new window shows the stored link, not the edit typed into the closed one.
    EXPECT_EQ(second->credentialsUrl(), "https://vantrel-config.com/getonlineconfigsq/stored");
    EXPECT_TRUE(second->autoConnect());
}

TEST_F(AppDelegateTest, AnotherStartOpensTheSettingsOrBringsThemForward) {
    launch();
    // Posts the activation a second start would send.
    ASSERT_TRUE(ActivationChannel::post());
    ASSERT_TRUE(spinUntil([this] { return delegate_->settingsWindow() != nullptr; }));
    QWidget* window = delegate_->settingsWindow();
    settingsView(*delegate_)->portField()->setText("1234");
    // Another window takes the focus, so the second post must bring the settings window forward.
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(spinUntil([&other] { return QApplication::activeWindow() == &other; }));

    ASSERT_TRUE(ActivationChannel::post());
    EXPECT_TRUE(spinUntil([window] { return QApplication::activeWindow() == window; }));
    EXPECT_EQ(delegate_->settingsWindow(), window);
    // The unsaved port shows that the same window was raised, not rebuilt.
    EXPECT_EQ(settingsView(*delegate_)->port(), "1234");
}

TEST_F(AppDelegateTest, VpnWarningAttachesToTheOpenSettingsWindow) {
    factory_->vpnActive = true;
    launch();
    item("Settings...")->trigger();
    item("Connect")->trigger();
    ASSERT_TRUE(spinUntil([this] { return delegate_->vpnAlert() && delegate_->vpnAlert()->isVisible(); }));
    // With the settings window open, the alert is its child and window-modal to it.
    EXPECT_EQ(delegate_->vpnAlert()->parentWidget(), delegate_->settingsWindow());
    EXPECT_EQ(delegate_->vpnAlert()->windowModality(), Qt::WindowModal);
    delegate_->vpnAlert()->reject();
    settle();
}

TEST_F(AppDelegateTest, SecondConnectWhileTheVpnWarningShowsBringsThatOneForward) {
    factory_->vpnActive = true;
    launch();
    item("Connect")->trigger();
    ASSERT_TRUE(spinUntil([this] { return alertShown(); }));
    QMessageBox* first = delegate_->vpnAlert();
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(spinUntil([&other] { return QApplication::activeWindow() == &other; }));

    // A second Connect while the question is open.
    item("Connect")->trigger();
    settle();
    EXPECT_EQ(delegate_->vpnAlert(), first);
    int shown = 0;
    // Counts every visible message box among the top-level windows.
    for (QWidget* window : QApplication::topLevelWidgets())
        if (qobject_cast<QMessageBox*>(window) && window->isVisible()) ++shown;
    EXPECT_EQ(shown, 1) << "one question, however often Connect is chosen";
    EXPECT_TRUE(spinUntil([first] { return QApplication::activeWindow() == first; })) << "brought to the front";

    answerAlert("Yes");
    settle();
    // One toggle after one Yes, even though Connect was chosen twice.
    EXPECT_EQ(factory_->connection()->count("toggle"), 1u) << "one answer, one connection";
}

// The start-up notice, as the user sees it: a notification, or a window where no
// notification service runs.
struct NoticeSeen {
    // Either field, or both, may be true; noticeSeen reports what the user could see.
    bool notification = false;
    bool window = false;
};

class AppDelegateWithoutTrayTest : public AppDelegateTest {
protected:
    // Skips startTrayHost: these tests start with no tray host.
    void SetUp() override { AppTest::SetUp(); }

    NoticeSeen noticeSeen() const {
        NoticeSeen seen;
        if (server_) {
            // A notification counts only with the exact title and a body holding the hint.
            for (const auto& received : server_->received())
                if (received.summary == noticeTitle && received.body.contains(hint)) seen.notification = true;
        }
        // Its own window, or the window a notification that no service showed falls back to
        // (where the bus offers a service that cannot start).
        QMessageBox* window = delegate_->noTrayNotice();
        if (window && window->isVisible() && window->text() == noticeTitle && window->informativeText().contains(hint))
            seen.window = true;
        // Fallback messages start with the title and a newline, then the body.
        for (const QString& shown : factory_->trayMessageCenter()->shownMessages())
            if (shown.startsWith(noticeTitle + "\n") && shown.contains(hint)) seen.window = true;
        return seen;
    }
    size_t settingsWindows() const {
        size_t count = 0;
        for (QWidget* window : QApplication::topLevelWidgets())
            if (dynamic_cast<SettingsWindow*>(window) && window->isVisible()) ++count;
        return count;
    }

    // The visible buttons of the window that carries the menu.
    std::vector<std::string> menuWindowButtons() const {
        std::vector<std::string> texts;
        // Empty when no menu window exists.
        if (TrayMenuWindow* window = delegate_->menuWindow())
            for (QPushButton* button : window->buttons())
                if (button->isVisibleTo(window)) texts.push_back(button->text().toStdString());
        return texts;
    }
    // Runs the application's event loop until something quits it; its exit code, or 1
    // when nothing did.
    static int runUntilQuit(const std::function<void()>& action) {
        // The action runs once exec has started the loop.
        QTimer::singleShot(0, action);
        QTimer cap;
        cap.setSingleShot(true);
        // After 20 seconds the loop ends with 1, so a quit that never comes fails instead of
        // hanging.
        QObject::connect(&cap, &QTimer::timeout, [] { QCoreApplication::exit(1); });
        cap.start(20000);
        return QApplication::exec();
    }

    QString noticeTitle = "No system tray: the vantrel menu is in a window";
    QString hint = "AppIndicator";
    std::unique_ptr<TestNotificationServer> server_;
};

TEST_F(AppDelegateWithoutTrayTest, StartUpTellsTheUserAndOpensTheSettings) {
    struct Case {
        bool service;
        const char* desktop;
        QString hint;  // what the notice says to get a tray
    };
    // With a notification service, then without one on two desktops, each expecting its own hint
    // for getting a tray.
    const std::vector<Case> cases = {
        {true, "GNOME", "AppIndicator"},
        {false, "GNOME", "AppIndicator"},
        {false, "KDE", "System Tray widget"},
    };
    for (const auto& c : cases) {
        const bool service = c.service;
        SCOPED_TRACE(std::string(c.desktop) + (service ? " with a notification service" : " without one"));
        // The desktop name in XDG_CURRENT_DESKTOP chooses which hint the notice gives.
        env_.set("XDG_CURRENT_DESKTOP", c.desktop);
        hint = c.hint;
        factory_ = std::make_shared<TestBackendFactory>();
        // Real notifications on the test bus, not the recording double.
        factory_->realNotifications = true;
        if (service) {
            // Only in the service case is a notification server registered on the bus.
            server_ = std::make_unique<TestNotificationServer>();
            ASSERT_TRUE(server_->isRegistered());
        }
        started_ = false;
        launch();
        EXPECT_EQ(delegate_->statusBarItem(), nullptr) << "no item before a host is there";
        ASSERT_NE(delegate_->settingsWindow(), nullptr);
        EXPECT_TRUE(delegate_->settingsWindow()->isVisible());
        // The menu is built even with no tray item to carry it.
        ASSERT_NE(delegate_->menu(), nullptr) << "the menu waits for its item";
        if (service) {
            EXPECT_TRUE(spinUntil([this] { return noticeSeen().notification; }));
            // When a notification shows, no window repeats it.
            EXPECT_FALSE(noticeSeen().window);
        } else {
            EXPECT_TRUE(spinUntil([this] { return noticeSeen().window; }));
        }
        EXPECT_EQ(menuWindowButtons(),
                  (std::vector<std::string>{"Connect", "Settings...", "Check for updates...", "Exit"}))
            << "the menu is in a window of its own";
        settle();
        EXPECT_NE(delegate_->viewModel()->logText.get().find("No system tray is available"), std::string::npos);
        // The hint for the second desktop must not mention the first desktop's extension.
        if (std::string(c.desktop) == "KDE") {
            QString said = factory_->trayMessageCenter()->shownMessages().join("\n");
            if (delegate_->noTrayNotice()) said += delegate_->noTrayNotice()->informativeText();
            ASSERT_TRUE(said.contains(hint));
            EXPECT_FALSE(said.contains("GNOME")) << "no GNOME extension on KDE";
        }

        delegate_->applicationWillTerminate();
        delegate_.reset();
        // The server goes with each case, so the next case decides anew whether there is one.
        server_.reset();
        settle();
        VlxComponent::resetForTesting();
    }
}

TEST_F(AppDelegateWithoutTrayTest, TheNoticeLeavesTheKeyboardWithTheSettingsWindow) {
    launch();  // no notification service on this bus: the notice is a window
    ASSERT_TRUE(spinUntil([this] { return noticeSeen().window; }));
    QMessageBox* notice = delegate_->noTrayNotice();
    // Opening, it asks the window manager not to give it the keyboard. (The test platform
    // gives every window it shows the keyboard all the same.)
    ASSERT_NE(notice->windowHandle(), nullptr);
    // The request not to take the keyboard is this window property.
    EXPECT_TRUE(notice->windowHandle()->property("_q_showWithoutActivating").toBool());
    // X11 gives a modal window the keyboard on showing whatever it asks.
    EXPECT_EQ(notice->windowModality(), Qt::NonModal);
    // No modal window is open that could take the keyboard.
    EXPECT_EQ(QGuiApplication::modalWindow(), nullptr);

    // The user types in the settings window with the notice in front.
    auto* settings = dynamic_cast<SettingsWindow*>(delegate_->settingsWindow());
    ASSERT_NE(settings, nullptr);
    settings->activateWindow();
    ASSERT_TRUE(spinUntil([settings] { return QApplication::activeWindow() == settings; }));
    // A short wait so a late activation of the notice would show up as lost keys.
    QTest::qWait(50);
    QLineEdit* link = settings->view()->linkField();
    link->clear();
    QTest::mouseClick(link, Qt::LeftButton);
    // Keys go to the settings window's handle, and must reach its field with the notice on screen.
    for (char key : {'a', 'b'}) QTest::keyClick(settings->windowHandle(), key);
    EXPECT_EQ(link->text(), QStringLiteral("ab"));
    EXPECT_TRUE(notice->isVisible());
}

TEST_F(AppDelegateWithoutTrayTest, TrayItemAppearsWithTheHostAndNothingStartsTwice) {
    VlxSettings::load()->setAutoConnect(true);
    int finished = 0;
    launch();
    // Connected after launch, so only a second startupFinished would count.
    QObject::connect(delegate_.get(), &AppDelegate::startupFinished, [&finished] { ++finished; });
    settle();
    // Auto-connect made exactly one connect before any tray host existed.
    ASSERT_EQ(factory_->connection()->count("toggle"), 1u);
    ASSERT_TRUE(noticeSeen().window);
    delegate_->viewModel()->changeIcon(IconState::warn);
    settle();
    // The back-end steps so far, to show that the host's arrival adds none.
    const auto stepsBefore = factory_->steps();

    startTrayHost();
    ASSERT_TRUE(spinUntil([this] { return delegate_->statusBarItem() != nullptr; }));
    settle();
    EXPECT_EQ(delegate_->statusBarItem()->contextMenu(), delegate_->menu());
    EXPECT_EQ(menuItems(), connectedMenu) << "one menu, following the state";
    EXPECT_EQ(delegate_->viewModel()->iconManager(), delegate_->iconManager());
    // A state set while there was no item shows on the item once it appears.
    EXPECT_TRUE(spinUntil([this] { return delegate_->iconManager()->currentIcon.get() == "vlx.warn"; }))
        << "the item shows the state it missed";
    EXPECT_TRUE(spinUntil([this] { return delegate_->noTrayNotice() == nullptr; })) << "the notice has done its job";
    EXPECT_NE(delegate_->viewModel()->logText.get().find("A system tray is available"), std::string::npos);

    EXPECT_EQ(factory_->connection()->count("toggle"), 1u) << "no second connect";
    EXPECT_EQ(factory_->steps(), stepsBefore) << "no second back end";
    EXPECT_EQ(finished, 0) << "start-up does not run again";
    // Still one visible settings window: the one opened at start-up, not a second.
    EXPECT_EQ(settingsWindows(), 1u);

    item("Disconnect")->trigger();
    settle();
    // The connect from start-up plus this Disconnect make two.
    EXPECT_EQ(factory_->connection()->count("toggle"), 2u);
    EXPECT_EQ(menuItems(), disconnectedMenu);
}

TEST_F(AppDelegateWithoutTrayTest, MenuWindowIsTheMenuFromTheKeyboardUntilATrayHostComesAndAfterItGoes) {
    launch();
    TrayMenuWindow* window = delegate_->menuWindow();
    ASSERT_NE(window, nullptr);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(window);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::Window);
    // The accessible name read aloud for the window.
    EXPECT_EQ(accessible->text(QAccessible::Name), "vantrel");
    EXPECT_EQ(window->statusText(), "Disconnected.");

    // Connect from the keyboard: the window has it, on its first button.
    window->bringToFront();
    ASSERT_TRUE(spinUntil([window] { return QApplication::activeWindow() == window; }));
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_EQ(QApplication::focusWidget()->accessibleName(), "Connect");
    // Space presses the focused button, here Connect.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    settle();
    EXPECT_EQ(factory_->connection()->count("toggle"), 1u);
    ASSERT_TRUE(spinUntil([this] {
        return menuWindowButtons() == std::vector<std::string>{"Disconnect", "Update configuration", "Settings...",
                                                               "Check for updates...", "Exit"};
    })) << "the window follows the menu";
    // The ok state shows "Connected." in the window.
    delegate_->viewModel()->changeIcon(IconState::ok);
    settle();
    EXPECT_EQ(window->statusText(), "Connected.");

    window->button("Disconnect")->click();
    settle();
    EXPECT_EQ(factory_->connection()->count("toggle"), 2u);
    ASSERT_TRUE(spinUntil([this] { return !menuWindowButtons().empty() && menuWindowButtons()[0] == "Connect"; }));

    // Ctrl+, in the window opens the settings as the menu item does.
    delegate_->settingsWindow()->close();
    window->bringToFront();
    ASSERT_TRUE(spinUntil([window] { return QApplication::activeWindow() == window; }));
    QTest::keyClick(window, Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_NE(delegate_->settingsWindow(), nullptr);

    // A host arriving takes the menu over and the window goes; when it stops, the window returns.
    startTrayHost();
    EXPECT_TRUE(spinUntil([this] { return delegate_->statusBarItem() != nullptr; }));
    EXPECT_TRUE(spinUntil([this] { return delegate_->menuWindow() == nullptr; })) << "the tray has the menu now";
    stopTrayHost();
    EXPECT_TRUE(spinUntil([this] { return delegate_->menuWindow() != nullptr; })) << "the window comes back";
    settle();
    EXPECT_NE(delegate_->viewModel()->logText.get().find("The system tray has gone"), std::string::npos);

    // Exit ends the event loop with 0, not the 1 of runUntilQuit's limit.
    EXPECT_EQ(runUntilQuit([this] { delegate_->menuWindow()->button("Exit")->click(); }), 0) << "Exit quits";
}

TEST_F(AppDelegateWithoutTrayTest, MenuWindowShowsTheStateInPictureAndWords) {
    launch();
    TrayMenuWindow* window = delegate_->menuWindow();
    ASSERT_NE(window, nullptr);
    const AssetCatalog assets = AssetCatalog::forMainBundle();
    // The picture as the window draws it, at the size it shows it.
    auto picture = [&](const char* asset) {
        const QSize side = window->statusPicture().size();
        return assets.image(asset).pixmap(side).toImage().convertToFormat(QImage::Format_ARGB32);
    };
    auto shown = [window] { return window->statusPicture().toImage().convertToFormat(QImage::Format_ARGB32); };
    ASSERT_FALSE(window->statusPicture().isNull());
    EXPECT_EQ(shown(), picture(AssetNames::vlxIcon));
    // Confirms the states' pictures differ, so the comparisons below can tell them apart.
    ASSERT_NE(picture(AssetNames::vlxOk), picture(AssetNames::vlxIcon)) << "the states' pictures differ";
    // Loading is compared with its first frame.
    const std::map<std::string, const char*> pictureOf = {{"ok", AssetNames::vlxOk},     {"warn", AssetNames::vlxWarn},
                                                          {"exp", AssetNames::vlxExp},   {"load", AssetNames::vlxLoad1},
                                                          {"icon", AssetNames::vlxIcon}};
    auto callbacks = factory_->connection()->uiCallbacks();
    for (const auto& c : statusCases()) {
        SCOPED_TRACE(c.what);
        // Each case's status reports go through the connection double's callbacks, as the back end
        // would send them.
        replay(*callbacks, c.reports);
        settle();
        EXPECT_EQ(window->statusText().toStdString(), c.statusText);
        EXPECT_EQ(shown(), picture(pictureOf.at(c.iconName)));
        // The window's own 16-pixel icon follows the same state.
        EXPECT_EQ(window->windowIcon().pixmap(16).toImage().convertToFormat(QImage::Format_ARGB32),
                  assets.image(pictureOf.at(c.iconName)).pixmap(16).toImage().convertToFormat(QImage::Format_ARGB32))
            << "the window's own icon too";
    }
}

TEST_F(AppDelegateWithoutTrayTest, MenuWindowOpensBesideTheSettingsWindow) {
    launch();
    QWidget* settings = delegate_->settingsWindow();
    TrayMenuWindow* window = delegate_->menuWindow();
    ASSERT_NE(settings, nullptr);
    ASSERT_NE(window, nullptr);
    // The screen's available area, without panels.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_FALSE(window->frameGeometry().intersects(settings->frameGeometry()))
        << "menu window at " << window->frameGeometry().x() << "," << window->frameGeometry().y() << " "
        << window->frameGeometry().width() << "x" << window->frameGeometry().height() << ", settings at "
        << settings->frameGeometry().x() << "," << settings->frameGeometry().y();
    EXPECT_TRUE(area.contains(window->frameGeometry()));
    EXPECT_TRUE(area.contains(settings->frameGeometry()));
}

TEST_F(AppDelegateWithoutTrayTest, SettingsWindowOpenedAgainStandsBesideTheMenuWindow) {
    launch();
    TrayMenuWindow* menu = delegate_->menuWindow();
    ASSERT_NE(menu, nullptr);
    const QRect area = menu->screen()->availableGeometry();
    struct Case {
        const char* what;
        std::function<void()> before;  // what the user did with the menu window first
    };
    // Settings reopened with the menu window where it opened, in the middle and at the left edge.
    const std::vector<Case> cases = {
        {"where it opened", [] {}},
        {"moved to the middle", [menu, area] { menu->move(area.center() - QPoint(menu->width() / 2, 0)); }},
        {"moved to the left edge", [menu, area] { menu->move(area.topLeft()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Closed each time, so the click opens a new window that must be placed again.
        delegate_->settingsWindow()->close();
        c.before();
        settle();
        QTest::mouseClick(menu->button("Settings..."), Qt::LeftButton);
        QWidget* settings = delegate_->settingsWindow();
        ASSERT_NE(settings, nullptr);
        // Geometry is read only once the window is shown.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(settings));
        settle();
        const QRect placed = settings->frameGeometry();
        EXPECT_FALSE(placed.intersects(menu->frameGeometry()))
            << "settings at " << placed.x() << "," << placed.y() << " " << placed.width() << "x" << placed.height()
            << ", menu window at " << menu->frameGeometry().x() << "," << menu->frameGeometry().y();
        EXPECT_TRUE(area.contains(placed));
        EXPECT_TRUE(area.contains(menu->frameGeometry()));
        EXPECT_TRUE(menu->isVisible());
    }
}

TEST_F(AppDelegateWithoutTrayTest, CtrlQQuitsFromTheSettingsWindow) {
    launch();
    QWidget* settings = delegate_->settingsWindow();
    ASSERT_NE(settings, nullptr);
    // Ctrl+Q in the settings window ends the loop with 0.
    EXPECT_EQ(runUntilQuit([settings] {
                  settings->activateWindow();
                  spinUntil([settings] { return QApplication::activeWindow() == settings; });
                  QTest::keyClick(settings, Qt::Key_Q, Qt::ControlModifier);
              }),
              0);
}

TEST_F(AppDelegateTest, ANotificationWithoutANotificationServiceEndsInAWindowAndInTheLog) {
    // A status-notifier tray, but nothing on the bus shows notifications.
    factory_->realNotifications = true;
    // Standard output is captured from launch to after the delegate's reset, so output during
    // destruction is included.
    testing::internal::CaptureStdout();
    launch();
    // An unread message stays when the next one comes: both are listed, in order.
    delegate_->viewModel()->showToolTip("Connected.", ToolTipType::success);
    delegate_->viewModel()->showToolTip("Paste your configuration link in Settings first.", ToolTipType::error);
    // Two messages, neither read, must both be shown, in order.
    ASSERT_TRUE(spinUntil([this] { return factory_->trayMessageCenter()->shownMessages().size() == 2; }));
    EXPECT_EQ(factory_->trayMessageCenter()->shownMessages(),
              (QStringList{"Connected.", "Paste your configuration link in Settings first."}));
    settle();
    const std::string log = delegate_->viewModel()->logText.get();
    EXPECT_NE(log.find("Notification: vantrel: Paste your configuration link in Settings first."), std::string::npos)
        << log;
    // The bus error's name goes to the log only.
    EXPECT_NE(log.find("org.freedesktop.DBus.Error"), std::string::npos) << "the details are in the log";
    delegate_.reset();
    settle();
    const std::string out = testing::internal::GetCapturedStdout();
    // The captured output must not contain a bus error name.
    EXPECT_EQ(out.find("org.freedesktop"), std::string::npos) << "no bus error names on the terminal: " << out;
}

TEST_F(AppDelegateTest, UpdateCheckFromTheMenuAlwaysAnswers) {
    using Outcome = UpdateCheckResult::Outcome;
    using Cause = FailedUpdateNote::Cause;
    // An empty progress list lets the start-up check finish without showing progress.
    factory_->updateProgress = std::vector<double>{};
    launch();
    settle();
    EXPECT_TRUE(factory_->notifications()->requests().empty()) << "the start-up check stays silent";
    struct Case {
        UpdateCheckResult result;
        std::string shown;
    };
    // Each outcome of a menu check and the one sentence the user gets for it.
    const std::vector<Case> cases = {
        {{Outcome::upToDate, "", {}}, "vantrel is up to date."},
        {{Outcome::installing, "", {}},
         "A newer build of vantrel is being installed. vantrel restarts when it is in place."},
        // The reason is for a support reader; the user gets a sentence.
        {{Outcome::failed, "Missing required fields in update info", {}},
         "Could not check for updates. Please try again later."},
        // The check worked: what it offers is the build taken back, so this one stays; the
        // answer says what that build did.
        {{Outcome::refused, "", {}, {12, Cause::notStarted}},
         "Build 12 of vantrel was taken back because it did not start; this build stays."},
        {{Outcome::refused, "", {}, {12, Cause::crashed}},
         "Build 12 of vantrel was taken back because it crashed in its first minute; this build stays."},
        {{Outcome::refused, "", {}, {13, Cause::frozen}},
         "Build 13 of vantrel was taken back because it stopped answering in its first minute; this build stays."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        // The double answers the next menu check with this case's result.
        factory_->menuCheckResult = c.result;
        const size_t before = factory_->notifications()->requests().size();
        item("Check for updates...")->trigger();
        // Waits for exactly one more notification request than before.
        ASSERT_TRUE(spinUntil([&] { return factory_->notifications()->requests().size() == before + 1; }));
        EXPECT_EQ(factory_->notifications()->requests().back().body, c.shown);
        settle();
    }
    // The failure's reason is kept in the log, apart from the sentence shown.
    EXPECT_NE(delegate_->viewModel()->logText.get().find(
                  "Update check from the menu failed: Missing required fields in update info"),
              std::string::npos)
        << "the log keeps the reason";
}

TEST_F(AppDelegateTest, OnceTheTrayHostHasGoneMessagesAndTheUpdateAnswerShowInTheMessageWindow) {
    // Nothing on the bus shows notifications: the tray was the only other way.
    factory_->realNotifications = true;
    factory_->updateProgress = std::vector<double>{};
    factory_->menuCheckResult = {UpdateCheckResult::Outcome::upToDate, "", {}};
    launch();
    ASSERT_NE(delegate_->statusBarItem(), nullptr);
    // The host quits on this line from its standard input, as if the tray went away.
    trayHost_.write("quit\n");
    ASSERT_TRUE(trayHost_.waitForFinished());
    // The menu window's return shows the delegate saw the host go.
    ASSERT_TRUE(spinUntil([this] { return delegate_->menuWindow() != nullptr; })) << "the host's going is seen";

    const auto shown = [this] { return factory_->trayMessageCenter()->shownMessages(); };
    delegate_->viewModel()->showToolTip("Connected.", ToolTipType::success);
    ASSERT_TRUE(spinUntil([&] { return shown().size() == 1; })) << "the message is on screen";
    delegate_->menuWindow()->button("Check for updates...")->click();
    ASSERT_TRUE(spinUntil([&] { return shown().size() == 2; })) << "the answer is on screen";
    // The update answer joins the earlier message in the same message window.
    EXPECT_EQ(shown(), (QStringList{"Connected.", "vantrel is up to date."}));
    ASSERT_NE(factory_->trayMessageCenter()->shownWindow(), nullptr);
    EXPECT_TRUE(factory_->trayMessageCenter()->shownWindow()->isVisible());
}

TEST_F(AppDelegateTest, StartUpShowsOnceThatTheLastUpdateWasTakenBackAndWhy) {
    using Cause = FailedUpdateNote::Cause;
    struct Case {
        FailedUpdateNote::TakenBack takenBack;
        std::string shown;
    };
    // Each cause gives its own sentence; a build of -1 shows as "?".
    const std::vector<Case> cases = {
        {{12, Cause::notStarted},
         "Build 12 of vantrel did not start, so the update was taken back; the previous build is in place again."},
        {{12, Cause::crashed},
         "Build 12 of vantrel crashed in its first minute, so the update was taken back; the previous build is in "
         "place again."},
        {{13, Cause::frozen},
         "Build 13 of vantrel stopped answering in its first minute, so the update was taken back; the previous "
         "build is in place again."},
        // A note that does not say which build still says what happened.
        {{-1, Cause::crashed},
         "Build ? of vantrel crashed in its first minute, so the update was taken back; the previous build is in "
         "place again."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        factory_ = std::make_shared<TestBackendFactory>();
        factory_->updateProgress = std::vector<double>{};
        factory_->takenBack = c.takenBack;
        started_ = false;
        launch();
        ASSERT_TRUE(spinUntil([&] { return !factory_->notifications()->requests().empty(); }));
        settle();
        const auto shown = factory_->notifications()->requests();
        // Shown once per start, not repeated.
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].body, c.shown);
        delegate_->applicationWillTerminate();
        delegate_.reset();
        settle();
        VlxComponent::resetForTesting();
    }
}

// How often the log says it.
size_t occurrences(const std::string& log, const std::string& text) {
    // Counts matches without overlap: "aa" in "aaaa" counts 2.
    size_t n = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++n;
    return n;
}

TEST_F(AppDelegateTest, StartUpLeavesItsProofAndBeatsOnlyWhereABeatFileWasMadeForIt) {
    struct Case {
        // Outside a trial nothing beats; on trial it beats; on a full file system the beat file is
        // left empty and the log says so once.
        const char* name;
        bool beatFile;  // made, empty, before the start, as whoever tries a build does
        bool full;      // on a file system with no block left
        bool beats;
    } cases[] = {
        {"a start outside a trial", false, false, false},
        {"a build on trial", true, false, true},
        // Its silence must not read as a freeze: it says so once and leaves the file empty.
        {"a build on trial whose beat file cannot take a record", true, true, false},
    };
    // A short beat interval so several beats fit in the wait.
    constexpr auto interval = std::chrono::milliseconds(20);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder per case ("proof-none", "proof-beat", "proof-full"), so files from one case do
        // not reach the next.
        const std::string folder = env_.path(std::string("proof-") + (c.full ? "full" : c.beatFile ? "beat" : "none"));
        std::unique_ptr<FullFolder> full;
        if (c.full) {
            full = std::make_unique<FullFolder>(folder);
            // Without a mounted full file system this case cannot be set up, so the test is
            // skipped.
            if (!full->available()) GTEST_SKIP() << "cannot mount a small file system here: " << full->reason();
        }
        std::filesystem::create_directories(folder);
        const std::string lock = folder + "/com.vantrel.app.lock";
        const std::string beatPath = folder + "/com.vantrel.app.beat";
        // Made empty before the start, as whoever tries a build does.
        if (c.beatFile) writeFile(beatPath, "");
        factory_ = std::make_shared<TestBackendFactory>();
        started_ = false;
        startLaunching();
        // The lock path picks the folder where the proof and the beat file are looked for.
        const StartupProofWriter writer(*delegate_, lock, interval);
        ASSERT_TRUE(spinUntil([this] { return started_; }));
        if (!c.full) {
            // Not checked on the full file system, where the proof may not have been written.
            EXPECT_EQ(readFile(folder + "/com.vantrel.app.started"), std::to_string(::getpid()) + "\n");
        }
        // A beat record pads both numbers to 11 characters, so the count 3 ends in " 3\n", while
        // 13 would end in "13\n".
        if (c.beats) {
            // Beat after beat into the one file.
            ASSERT_TRUE(spinUntil([&] { return readFile(beatPath).find(" 3\n") != std::string::npos; }));
        } else {
            // As many turns as would have made several beats.
            QTest::qWait(static_cast<int>(10 * interval.count()));
        }
        settle();
        // The beat file exists only where the test made it.
        EXPECT_EQ(std::filesystem::exists(beatPath), c.beatFile) << "a beat file is never made";
        if (c.beatFile && !c.beats) {
            // A copy that cannot beat leaves the file empty.
            EXPECT_EQ(std::filesystem::file_size(beatPath), 0u);
        }
        delegate_->viewModel()->refreshLogText();
        // The full file system gives exactly one log line, not one per attempted beat.
        EXPECT_EQ(occurrences(delegate_->viewModel()->logText.get(),
                              "Cannot beat in " + beatPath + ": No space left on device; it is left empty"),
                  c.full ? 1u : 0u)
            << delegate_->viewModel()->logText.get();
        delegate_->applicationWillTerminate();
        delegate_.reset();
        settle();
        VlxComponent::resetForTesting();
    }
}

TEST_F(AppDelegateTest, AnUpdateServiceThatAnswersSlowlyHoldsStartUpOnlyForTheCheckBound) {
    // The reply comes steadily, faster than any pace limit, but would take long whole.
    TlsTestSite site({"updates.vantrel.net"});
    // 80 KiB of padding at 400 bytes every 100 ms is about 205 chunks, or about 20 seconds, well
    // past the 3-second request timeout.
    auto reply =
        TestResponse::json(R"({"targetBuild":999999,"downloadUrl":"u","shasum":"s"})" + std::string(80 * 1024, ' '));
    reply.trickle = std::chrono::milliseconds(100);
    reply.trickleBytes = 400;
    site.server().on("/getupdate", reply);
    Updater::Platform parts;
    parts.httpClient = site.client();
    parts.requestTimeout = std::chrono::seconds(3);
    // The start-up check uses a real updater against this site instead of the double.
    factory_->realStartupCheck = parts;
    startLaunching();
    const StartupProofWriter writer(*delegate_, lockPath());

    // Start-up still finishes, with the tray item built.
    ASSERT_TRUE(spinUntil([this] { return started_; }));
    EXPECT_NE(delegate_->statusBarItem(), nullptr);
    // The proof is written even though the check timed out.
    EXPECT_EQ(readFile(env_.path("runtime/com.vantrel.app.started")), std::to_string(::getpid()) + "\n");
    settle();
    delegate_->viewModel()->refreshLogText();
    // The timeout is reported in the log.
    EXPECT_NE(delegate_->viewModel()->logText.get().find("Update request timed out."), std::string::npos)
        << delegate_->viewModel()->logText.get();
}

TEST_F(AppDelegateTest, TrayItemsTooltipNamesTheState) {
    launch();
    // One line: a status-notifier host may show the title alone.
    EXPECT_EQ(delegate_->statusBarItem()->toolTip(), "vantrel: Disconnected.");
    auto callbacks = factory_->connection()->uiCallbacks();
    for (const auto& c : statusCases()) {
        SCOPED_TRACE(c.what);
        replay(*callbacks, c.reports);
        settle();
        // The tool tip is the application name, a colon and the status text, on one line.
        EXPECT_EQ(delegate_->statusBarItem()->toolTip(), QString::fromStdString("vantrel: " + c.statusText));
    }
}

}  // namespace
}  // namespace vlx::test
