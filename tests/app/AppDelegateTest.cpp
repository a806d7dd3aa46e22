#include <filesystem>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "TestBackendFactory.h"
#include "app/ActivationChannel.h"
#include "app/AppDelegate.h"
#include "app/views/SettingsWindow.h"

namespace vlx::test {
namespace {

class AppDelegateTest : public AppTest {
protected:
    void launch() {
        delegate_ = std::make_unique<AppDelegate>(factory_, lockPath());
        QObject::connect(delegate_.get(), &AppDelegate::startupFinished, [this] { started_ = true; });
        delegate_->applicationWillFinishLaunching();
        delegate_->applicationDidFinishLaunching();
        // Start-up ends on a later turn of the event loop: no tray item before it.
        EXPECT_EQ(delegate_->statusBarItem(), nullptr);
        ASSERT_TRUE(spinUntil([this] { return started_; }));
    }
    void TearDown() override {
        settle();
        delegate_.reset();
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
                items.push_back(item->text().toStdString() + "|" + std::to_string(item->data().toInt()) + "|" +
                                item->shortcut().toString().toStdString());
            }
        }
        return items;
    }
    QAction* item(const std::string& title) const {
        for (QAction* item : delegate_->menu()->actions())
            if (item->text().toStdString() == title) return item;
        return nullptr;
    }

    std::shared_ptr<TestBackendFactory> factory_ = std::make_shared<TestBackendFactory>();
    std::unique_ptr<AppDelegate> delegate_;
    bool started_ = false;
};

const std::vector<std::string> disconnectedMenu = {"Connect|1|", "-", "Settings...|0|Ctrl+,",
                                                   "Check for updates...|0|", "-", "Exit|0|Ctrl+Q"};
const std::vector<std::string> connectedMenu = {"Disconnect|1|", "Update configuration|2|", "-",
                                                "Settings...|0|Ctrl+,", "Check for updates...|0|", "-",
                                                "Exit|0|Ctrl+Q"};

TEST_F(AppDelegateTest, StartUpBuildsTheTrayItemAndItsMenu) {
    launch();
    ASSERT_NE(delegate_->statusBarItem(), nullptr);
    EXPECT_EQ(delegate_->statusBarItem()->contextMenu(), delegate_->menu());
    EXPECT_EQ(menuItems(), disconnectedMenu);
    EXPECT_TRUE(delegate_->viewModel()->updateCheckCompleted.get());
    EXPECT_EQ(delegate_->viewModel()->iconManager(), delegate_->iconManager());
    // The offscreen platform has no tray: the application runs on and says so in its log.
    settle();
    EXPECT_NE(delegate_->viewModel()->logText.get().find("No system tray is available"), std::string::npos);
}

TEST_F(AppDelegateTest, MenuFollowsTheConnectionState) {
    launch();
    auto vm = delegate_->viewModel();
    vm->onProxyChanged(true);
    settle();
    EXPECT_EQ(menuItems(), connectedMenu);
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
    EXPECT_EQ(factory_->connection()->calls(), (std::vector<std::string>{"toggle", "refresh", "toggle"}));
    EXPECT_EQ(factory_->updaters.load(), 1) << "the menu's update check ran";
    EXPECT_EQ(menuItems(), disconnectedMenu);
}

TEST_F(AppDelegateTest, StatusIconFollowsTheViewModel) {
    launch();
    auto vm = delegate_->viewModel();
    vm->changeIcon("warn");
    settle();
    EXPECT_EQ(delegate_->iconManager()->currentIcon.get(), "vlx.warn");
    vm->startLoadingAnimation();
    settle();
    EXPECT_TRUE(delegate_->iconManager()->isAnimating.get());
    vm->showToolTip("failed", 3);
    settle();
    EXPECT_FALSE(delegate_->iconManager()->isAnimating.get());
    EXPECT_EQ(delegate_->iconManager()->currentIcon.get(), "vlx.exp");
}

TEST_F(AppDelegateTest, VpnWarningYesConnectsAndCancelDoesNot) {
    factory_->vpnActive = true;
    launch();
    struct Case {
        std::string answer;
        size_t toggles;
    };
    for (const auto& c : std::vector<Case>{{"Cancel", 0}, {"escape", 0}, {"Yes", 1}}) {
        SCOPED_TRACE(c.answer);
        item("Connect")->trigger();
        ASSERT_TRUE(spinUntil([this] { return delegate_->vpnAlert() && delegate_->vpnAlert()->isVisible(); }));
        QMessageBox* alert = delegate_->vpnAlert();
        EXPECT_EQ(alert->text(), "VPN detected");
        EXPECT_NE(alert->informativeText().toStdString().find("VPN"), std::string::npos);
        if (c.answer == "escape") {
            alert->reject();
        } else {
            for (QAbstractButton* button : alert->buttons())
                if (button->text().toStdString() == c.answer) button->click();
        }
        settle();
        EXPECT_FALSE(delegate_->viewModel()->showVpnWarningDialog.get());
        EXPECT_EQ(factory_->connection()->count("toggle"), c.toggles);
        ASSERT_TRUE(spinUntil([this] { return delegate_->vpnAlert() == nullptr; })) << "the alert goes away";
    }
    EXPECT_TRUE(delegate_->viewModel()->isConnected.get());
}

TEST_F(AppDelegateTest, QuittingStopsTheConnectionThenReleasesTheLock) {
    launch();
    item("Connect")->trigger();
    settle();
    ASSERT_TRUE(std::filesystem::exists(lockPath()));
    delegate_->applicationWillTerminate();
    EXPECT_EQ(factory_->connection()->calls().back(), "exit");
    EXPECT_EQ(factory_->systemSettingsManager(0)->forwardingCalls().back().mode, SystemTrafficForwarding::DISABLED);
    EXPECT_FALSE(std::filesystem::exists(lockPath()));
}

TEST_F(AppDelegateTest, SecondInstanceHandsOverAndBuildsNothing) {
    launch();
    bool activated = false;
    QObject::connect(delegate_.get(), &AppDelegate::activationReceived, [&] { activated = true; });

    // A lock naming another live process: this delegate is the second instance.
    pid_t other = ::fork();
    if (other == 0) {
        ::pause();
        ::_exit(0);
    }
    const std::string otherLock = env_.path("runtime/other.lock");
    writeFile(otherLock, std::to_string(other));
    auto secondFactory = std::make_shared<TestBackendFactory>();
    AppDelegate second(secondFactory, otherLock);
    second.applicationWillFinishLaunching();
    second.applicationDidFinishLaunching();
    EXPECT_FALSE(second.isFirstInstance());
    EXPECT_EQ(second.viewModel(), nullptr);
    EXPECT_TRUE(secondFactory->steps().empty());
    EXPECT_TRUE(spinUntil([&] { return activated; }));
    second.applicationWillTerminate();
    EXPECT_EQ(readFile(otherLock), std::to_string(other)) << "a second instance leaves the lock alone";
    ::kill(other, SIGKILL);
    ::waitpid(other, nullptr, 0);
}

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
    EXPECT_EQ(window->windowTitle(), "  Settings");
    EXPECT_FALSE(window->windowIcon().isNull());
    EXPECT_TRUE(spinUntil([window] { return QApplication::activeWindow() == window; }));
    settingsView(*delegate_)->linkField()->setText("unsaved edit");

    item("Settings...")->trigger();
    EXPECT_EQ(delegate_->settingsWindow(), window);
    EXPECT_EQ(settingsView(*delegate_)->credentialsUrl(), "unsaved edit");
    EXPECT_EQ(QApplication::topLevelWidgets().count(window), 1);
}

TEST_F(AppDelegateTest, ClosedSettingsWindowIsReplacedByOneShowingTheStoredSettings) {
    launch();
    delegate_->viewModel()->settings.get()->setCredentialsLink("https://config.example.test/stored");
    item("Settings...")->trigger();
    SettingsView* first = settingsView(*delegate_);
    first->linkField()->setText("unsaved edit");
    QTest::mouseClick(first->autoConnectRow(), Qt::LeftButton);
    delegate_->settingsWindow()->close();
    EXPECT_EQ(delegate_->settingsWindow(), nullptr) << "a closed window is not the open one";

    item("Settings...")->trigger();
    SettingsView* second = settingsView(*delegate_);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(second->isVisible());
    EXPECT_EQ(second->credentialsUrl(), "https://config.example.test/stored");
    EXPECT_TRUE(second->autoConnect());
}

TEST_F(AppDelegateTest, AnotherStartOpensTheSettingsOrBringsThemForward) {
    launch();
    ASSERT_TRUE(ActivationChannel::post());
    ASSERT_TRUE(spinUntil([this] { return delegate_->settingsWindow() != nullptr; }));
    QWidget* window = delegate_->settingsWindow();
    settingsView(*delegate_)->portField()->setText("1234");
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(spinUntil([&other] { return QApplication::activeWindow() == &other; }));

    ASSERT_TRUE(ActivationChannel::post());
    EXPECT_TRUE(spinUntil([window] { return QApplication::activeWindow() == window; }));
    EXPECT_EQ(delegate_->settingsWindow(), window);
    EXPECT_EQ(settingsView(*delegate_)->port(), "1234");
}

TEST_F(AppDelegateTest, VpnWarningAttachesToTheOpenSettingsWindow) {
    factory_->vpnActive = true;
    launch();
    item("Settings...")->trigger();
    item("Connect")->trigger();
    ASSERT_TRUE(spinUntil([this] { return delegate_->vpnAlert() && delegate_->vpnAlert()->isVisible(); }));
    EXPECT_EQ(delegate_->vpnAlert()->parentWidget(), delegate_->settingsWindow());
    EXPECT_EQ(delegate_->vpnAlert()->windowModality(), Qt::WindowModal);
    delegate_->vpnAlert()->reject();
    settle();
}

} // namespace
} // namespace vlx::test
