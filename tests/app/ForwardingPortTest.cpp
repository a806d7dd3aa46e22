#include <gtest/gtest.h>

#include <string>

#include <QAccessible>

#include "SettingsTestSupport.h"
#include "app/views/NextConnectNote.h"
#include "implementations/SharedForwardingState.h"
#include "support/Command.h"

namespace vlx::test {
namespace {

constexpr int listening = 41001;  // the port connected with
constexpr int storedSince = 42002;

std::string trimmed(std::string text) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}
std::string gsettingsGet(const std::string& schema, const std::string& key) {
    return trimmed(runCommand({"gsettings", "get", schema, key}).output);
}
std::string kdeProxySetting(const std::string& file, const std::string& key) {
    return trimmed(runCommand({"kreadconfig5", "--file", file, "--group", "Proxy Settings", "--key", key}).output);
}

// The view model over the desktop's real proxy settings (GNOME's through the keyfile
// backend, KDE's kioslaverc on a KDE session), read back with the desktops' own tools.
class ForwardingPortTest : public AppTest, public ::testing::WithParamInterface<std::string> {
protected:
    void SetUp() override {
        AppTest::SetUp();
        SharedForwardingState::resetProcessWideForTesting();
        env_.set("XDG_CURRENT_DESKTOP", GetParam());
        factory_->realSystemSettings = true;
        vm_ = VantrelViewModel::create(factory_);
        settle();
        auto settings = vm_->settings.get();
        settings->setPort(listening);
        settings->setSystemTrafficForwarding(SystemTrafficForwarding::PAC);
        vm_->toggleConnection();
        settle();
        ASSERT_TRUE(vm_->isConnected.get());
    }
    void TearDown() override {
        vm_->onExit();
        vm_.reset();
        AppTest::TearDown();
        SharedForwardingState::resetProcessWideForTesting();
    }

    // The port the desktop sends its traffic to in the manual mode, as each desktop says it.
    void expectManualOn(int port) {
        EXPECT_EQ(gsettingsGet("org.gnome.system.proxy", "mode"), "'manual'");
        EXPECT_EQ(gsettingsGet("org.gnome.system.proxy.http", "port"), std::to_string(port));
        EXPECT_EQ(gsettingsGet("org.gnome.system.proxy.https", "port"), std::to_string(port));
        if (GetParam() == "KDE") {
            EXPECT_EQ(kdeProxySetting(env_.path("config/kioslaverc"), "httpProxy"),
                      "http://127.0.0.1 " + std::to_string(port));
        }
    }
    void switchTo(SystemTrafficForwarding mode) {
        vm_->settings.get()->setSystemTrafficForwarding(mode);
        vm_->saveSettings();
        vm_->onSystemTrafficForwardingChanged();
        settle();
    }

    std::shared_ptr<TestBackendFactory> factory_ = std::make_shared<TestBackendFactory>();
    std::shared_ptr<VantrelViewModel> vm_;
};

// Connected on one port, another stored (Apply), then the forwarding mode switched: the
// desktop keeps pointing where the proxy listens, in both modes, until the next connect.
TEST_P(ForwardingPortTest, ModeSwitchedWhileConnectedKeepsThePortTheProxyListensOn) {
    EXPECT_EQ(gsettingsGet("org.gnome.system.proxy", "autoconfig-url"),
              "'http://127.0.0.1:" + std::to_string(listening) + "/vlx.pac'");
    vm_->settings.get()->setPort(storedSince);
    vm_->saveSettings();

    switchTo(SystemTrafficForwarding::GLOBAL);
    expectManualOn(listening);
    switchTo(SystemTrafficForwarding::PAC);
    EXPECT_EQ(gsettingsGet("org.gnome.system.proxy", "autoconfig-url"),
              "'http://127.0.0.1:" + std::to_string(listening) + "/vlx.pac'");
    if (GetParam() == "KDE") {
        EXPECT_EQ(kdeProxySetting(env_.path("config/kioslaverc"), "Proxy Config Script"),
                  "http://127.0.0.1:" + std::to_string(listening) + "/vlx.pac");
    }

    // The next connect listens on the stored port, and the desktop follows it.
    vm_->toggleConnection();
    settle();
    ASSERT_FALSE(vm_->isConnected.get());
    switchTo(SystemTrafficForwarding::GLOBAL);
    vm_->toggleConnection();
    settle();
    ASSERT_TRUE(vm_->isConnected.get());
    expectManualOn(storedSince);
}

// The connection went down (the manager stopped it) while the view still shows it up: a
// mode switched then writes nothing, so the desktop is never pointed at a port nobody
// listens on. The next connect applies the mode.
TEST_P(ForwardingPortTest, ModeSwitchedAfterADisconnectTheViewHasNotShownLeavesTheDesktopAlone) {
    factory_->connection()->toggleVantrel(vm_->settings.get(), false);
    ASSERT_FALSE(factory_->connection()->running().has_value());
    const std::string modeAfterDisconnect = gsettingsGet("org.gnome.system.proxy", "mode");
    const std::string kdeAfterDisconnect = kdeProxySetting(env_.path("config/kioslaverc"), "ProxyType");
    ASSERT_TRUE(vm_->isConnected.get()) << "the view has not been told yet";

    switchTo(SystemTrafficForwarding::GLOBAL);
    EXPECT_EQ(gsettingsGet("org.gnome.system.proxy", "mode"), modeAfterDisconnect);
    EXPECT_EQ(kdeProxySetting(env_.path("config/kioslaverc"), "ProxyType"), kdeAfterDisconnect);

    ASSERT_FALSE(vm_->isConnected.get());
    vm_->toggleConnection();
    settle();
    ASSERT_TRUE(vm_->isConnected.get());
    expectManualOn(listening);
}

INSTANTIATE_TEST_SUITE_P(Desktops, ForwardingPortTest, ::testing::Values("GNOME", "KDE"));

// The note beside the fields says when a changed link or port waits for the next connect.
class NextConnectNoteTest : public SettingsTest {
protected:
    std::string noteText(SettingsView* view) const { return view->nextConnectNote()->text().toStdString(); }
    bool noteShown(SettingsView* view) const { return view->nextConnectNote()->isVisible(); }

    const std::string link = "https://vantrel-config.com/getonlineconfigsq/QUJD/Frankfurt-2";
};

TEST_F(NextConnectNoteTest, ShowsWhileTheFieldsDifferFromTheRunningConnection) {
    auto settings = viewModel()->settings.get();
    settings->setCredentialsLink(link);
    settings->setPort(listening);
    SettingsView* view = openWindow()->view();
    EXPECT_FALSE(noteShown(view)) << "not connected: the stored values are the ones a connect uses";

    viewModel()->toggleConnection();
    settle();
    ASSERT_TRUE(viewModel()->isConnected.get());
    EXPECT_FALSE(noteShown(view)) << "connected with what the fields show";

    const std::string portNote = "Connected on port 41001: the new port takes effect at the next connect.";
    view->portField()->setText(QString::number(storedSince));
    EXPECT_TRUE(noteShown(view));
    EXPECT_EQ(noteText(view), portNote);
    // A screen reader hears it as an alert, and again with either field.
    QAccessibleInterface* note = QAccessible::queryAccessibleInterface(view->nextConnectNote());
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->role(), QAccessible::AlertMessage);
    EXPECT_EQ(note->text(QAccessible::Name).toStdString(), portNote);
    EXPECT_NE(view->portField()->accessibleDescription().toStdString().find(portNote), std::string::npos);

    view->linkField()->setText(QString::fromStdString(link + "-b"));
    EXPECT_EQ(noteText(view),
              "Connected on port 41001 with the link before: the new link and port take effect at the next connect.");
    view->portField()->setText(QString::number(listening));
    EXPECT_EQ(noteText(view), "Connected with the link before: the new link takes effect at the next connect.");
    EXPECT_NE(view->linkField()->accessibleDescription().toStdString().find("the new link takes effect"),
              std::string::npos);

    // Back to the connection's values, or disconnected: nothing to say.
    view->linkField()->setText(QString::fromStdString(link));
    EXPECT_FALSE(noteShown(view));
    EXPECT_EQ(view->linkField()->accessibleDescription().toStdString().find("next connect"), std::string::npos);
    view->portField()->setText(QString::number(storedSince));
    ASSERT_TRUE(noteShown(view));
    viewModel()->toggleConnection();
    settle();
    EXPECT_FALSE(noteShown(view));
}

// Applied while connected, the window closes; the next one shows the stored values and says
// they wait for the next connect. A refusal takes the note's place while its reason shows.
TEST_F(NextConnectNoteTest, AppliedPortIsNotedInTheNextWindowAndGivesWayToARefusal) {
    viewModel()->settings.get()->setPort(listening);
    viewModel()->toggleConnection();
    settle();
    ASSERT_TRUE(viewModel()->isConnected.get());
    SettingsView* view = openWindow()->view();
    view->portField()->setText(QString::number(storedSince));
    QTest::keyClick(view->portField(), Qt::Key_Return);
    ASSERT_TRUE(spinUntil([view] { return !view->window()->isVisible(); }));

    SettingsView* next = openWindow()->view();
    EXPECT_EQ(next->portField()->text().toStdString(), std::to_string(storedSince));
    EXPECT_TRUE(noteShown(next));
    next->portField()->setText(QStringLiteral("70000"));
    QTest::keyClick(next->portField(), Qt::Key_Return);
    EXPECT_TRUE(next->inputError()->isVisible());
    EXPECT_FALSE(noteShown(next));
}

}  // namespace
}  // namespace vlx::test
