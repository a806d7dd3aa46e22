// The shell with test doubles behind it: the peer of the two-process tests and the program
// the screenshot script drives. Never installed. It prints what a test waits for:
//   "ready <pid>"       start-up has built the tray item
//   "activated"         another instance asked this one to come forward
//   "connected"         the view model reports the connection up (--state connected)
//   "calls <list>"      at quit, the connection manager's calls ("toggle,exit")
//   "settings open"     the settings window is shown (--settings, or another start)
//   "window <x> <y> <w> <h>"  with --settings: where the settings window is on screen
//   "button <title> <x> <y>"  with --settings: where each button's centre is on screen
// Options: --state NAME     after start-up: connected, ok, warn, exp, load, idle
//          --menu           after start-up (and the state), open the tray menu
//          --trigger TITLE  after start-up, choose the menu item with that title
//          --settings       after start-up (and the state), open the settings window
#include <iostream>
#include <string>

#include <QAction>
#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QTimer>

#include "TestBackendFactory.h"
#include "app/AppDelegate.h"
#include "app/ApplicationMain.h"
#include "app/views/WindowsStyleButton.h"
#include "platform/AppDirectoryBundle.h"

namespace {

std::string option(int argc, char** argv, const std::string& name) {
    for (int i = 1; i + 1 < argc; ++i)
        if (argv[i] == name) return argv[i + 1];
    return "";
}

bool flag(int argc, char** argv, const std::string& name) {
    for (int i = 1; i < argc; ++i)
        if (argv[i] == name) return true;
    return false;
}

vlx::Cancellable connectedWatch;

void applyState(vlx::AppDelegate& delegate, const std::string& state) {
    auto vm = delegate.viewModel();
    if (state == "connected") {
        connectedWatch = vm->isConnected.observe([](const bool& connected) {
            if (connected) std::cout << "connected" << std::endl;
        });
        vm->toggleConnection();
    } else if (state == "load") {
        vm->startLoadingAnimation();
    } else if (!state.empty() && state != "idle") {
        vm->changeIcon(state);
    }
}

void openMenu(vlx::AppDelegate& delegate) {
    QMenu* menu = delegate.menu();
    if (!menu) return;
    // Below the tray host's strip at the top right, where a tray menu opens.
    QRect screen = QGuiApplication::primaryScreen()->geometry();
    menu->popup(QPoint(screen.right() - menu->sizeHint().width() - 4, 30));
}

void reportSettings(vlx::AppDelegate& delegate, bool buttons) {
    QWidget* window = delegate.settingsWindow();
    if (!window) return;
    std::cout << "settings open" << std::endl;
    if (!buttons) return;
    const QRect frame = window->frameGeometry();
    std::cout << "window " << frame.x() << " " << frame.y() << " " << frame.width() << " " << frame.height()
              << std::endl;
    for (auto* button : window->findChildren<vlx::WindowsStyleButton*>()) {
        if (!button->isVisible()) continue;
        const QPoint centre = button->mapToGlobal(button->rect().center());
        std::cout << "button " << button->text().toStdString() << " " << centre.x() << " " << centre.y() << std::endl;
    }
}

} // namespace

int main(int argc, char** argv) {
    // The build's vantrel.app: its images, texts and identifier (so the same lock as the application).
    vlx::platform::AppDirectoryBundle::setMain(std::make_shared<vlx::platform::AppDirectoryBundle>(VLX_BUILD_BUNDLE_DIR));
    auto factory = std::make_shared<vlx::test::TestBackendFactory>();
    factory->realNotifications = true;
    const std::string state = option(argc, argv, "--state");
    const std::string trigger = option(argc, argv, "--trigger");
    const bool menu = flag(argc, argv, "--menu");
    const bool settings = flag(argc, argv, "--settings");

    return vlx::runApplication(argc, argv, factory, [&](vlx::AppDelegate& delegate) {
        QObject::connect(&delegate, &vlx::AppDelegate::activationReceived, [&delegate] {
            std::cout << "activated" << std::endl;
            QTimer::singleShot(0, [&delegate] { reportSettings(delegate, false); });
        });
        QObject::connect(&delegate, &vlx::AppDelegate::startupFinished, [&delegate, state, trigger, menu, settings] {
            std::cout << "ready " << QCoreApplication::applicationPid() << std::endl;
            applyState(delegate, state);
            if (menu) QTimer::singleShot(500, [&delegate] { openMenu(delegate); });
            if (settings) {
                // After the connection of --state has come up, so the window shows it.
                QTimer::singleShot(300, [&delegate] {
                    delegate.showSettings();
                    QTimer::singleShot(500, [&delegate] { reportSettings(delegate, true); });
                });
            }
            if (!trigger.empty() && delegate.menu()) {
                for (QAction* item : delegate.menu()->actions())
                    if (item->text().toStdString() == trigger) QTimer::singleShot(0, item, &QAction::trigger);
            }
        });
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [factory] {
            std::string calls;
            if (auto connection = factory->connection())
                for (const auto& call : connection->calls()) calls += (calls.empty() ? "" : ",") + call;
            std::cout << "calls " << calls << std::endl;
        });
    });
}
