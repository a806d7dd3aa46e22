// The shell with test doubles behind it: the peer of the two-process tests and the program
// the screenshot script drives. Never installed. It prints what a test waits for:
//   "ready <pid>"       start-up has built the tray item
//   "activated"         another instance asked this one to come forward
//   "connected"         the view model reports the connection up (--state connected)
//   "calls <list>"      at quit, the connection manager's calls ("toggle,exit")
//   "splash <pid>"      the splash shows what --splash asked for
//   "toast <pid>"       the toast window shows a notification (--toast)
//   "settings open"     the settings window is shown (--settings, or another start)
//   "messages shown"    the message window lists what --messages asked for
//   "window <x> <y> <w> <h>"  with --settings: where the settings window is on screen
//   "button <title> <x> <y>"  with --settings: where each button's centre is on screen
// Options: --state NAME     after start-up: connected, ok, warn, exp, load, idle
//          --menu           after start-up (and the state), open the tray menu
//          --trigger TITLE  after start-up, choose the menu item with that title
//          --settings       after start-up (and the state), open the settings window
//          --vpn            a VPN is active (with --trigger Connect the warning shows)
//          --splash PHASE   hold the start-up update check and show the splash at its first
//                           frame ("first"), after its animation ("appeared") or at 50 % of a
//                           download ("download")
//          --toast          after start-up, a window with the notification toast
//          --messages N     after start-up (and the settings window), N messages a second
//                           apart in the window that stands in for notifications
//          --failure TEXT   after start-up, the back end reports TEXT as an error: the state
//                           and a notification say it
#include <cstdlib>
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QAction>
#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "TestBackendFactory.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/ApplicationMain.h"
#include "app/views/LaunchScreenView.h"
#include "app/views/NotificationToastView.h"
#include "app/views/QtChild.h"
#include "app/views/WindowsStyleButton.h"
#include "platform/session/AppDirectoryBundle.h"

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
        vm->changeIcon(vlx::iconStateNamed(state));
    }
}

void openMenu(vlx::AppDelegate& delegate) {
    QMenu* menu = delegate.menu();
    if (!menu) return;
    // Below the tray host's strip at the top right, where a tray menu opens.
    QRect screen = QGuiApplication::primaryScreen()->geometry();
    menu->popup(QPoint(screen.right() - menu->sizeHint().width() - 4, 30));
}

// Freezes the splash at the asked phase, then says so once it shows it.
void holdSplash(vlx::AppDelegate& delegate, const std::string& phase) {
    QWidget* window = delegate.splashWindow();
    auto* view = window ? window->findChild<vlx::LaunchScreenView*>() : nullptr;
    if (!view) return;
    view->appearAnimation().pause();
    view->appearAnimation().setCurrentTime(phase == "first" ? 0 : vlx::LaunchScreenView::appearDurationMs);
    auto poll = std::make_shared<QTimer>();
    QObject::connect(poll.get(), &QTimer::timeout, [poll, view, phase] {
        if (phase == "download" && !view->progressBar()->isVisible()) return;
        std::cout << "splash " << QCoreApplication::applicationPid() << std::endl;
        poll->stop();
    });
    poll->start(50);
}

std::unique_ptr<QWidget> toastWindow;

// A window that hosts the toast, in the middle of the screen, showing a notification.
void showToast(vlx::AppDelegate& delegate) {
    auto helper = delegate.viewModel()->notificationHelper();
    toastWindow = std::make_unique<QWidget>();
    toastWindow->setWindowTitle(QStringLiteral("toast"));
    auto* layout = vlx::makeChild<QVBoxLayout>(toastWindow.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(vlx::makeChild<vlx::NotificationToastView>(helper, toastWindow.get()));
    toastWindow->resize(380, 140);
    QRect frame(QPoint(0, 0), toastWindow->size());
    frame.moveCenter(QGuiApplication::primaryScreen()->geometry().center());
    toastWindow->move(frame.topLeft());
    toastWindow->show();
    helper->showToast("Connected. Your traffic to the exchanges now goes through the proxy.",
                      vlx::NotificationType::success);
    std::cout << "toast " << QCoreApplication::applicationPid() << std::endl;
}

// Messages as the connect sequence sends them, to the window that lists them.
void sendMessages(const std::shared_ptr<vlx::test::TestBackendFactory>& factory, int count) {
    const std::vector<std::pair<std::string, std::string>> messages = {
        {"vantrel", "Connected. Your traffic to the exchanges now goes through the proxy."},
        {"VPN detected", "Another VPN is active. Turn it off, or the proxy may not be used."},
        {"vantrel", "Disconnected."},
    };
    for (int i = 0; i < count; ++i) {
        const auto& [title, message] = messages[static_cast<size_t>(i) % messages.size()];
        QTimer::singleShot(1000 * i, [factory, title, message, last = i + 1 == count] {
            factory->trayMessageCenter()->deliver(title, message, std::chrono::system_clock::now());
            if (last) QTimer::singleShot(200, [] { std::cout << "messages shown" << std::endl; });
        });
    }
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

}  // namespace

int main(int argc, char** argv) {
    // The build's vantrel.app: its images, texts and identifier (so the same lock as the application).
    vlx::platform::AppDirectoryBundle::setMain(
        std::make_shared<vlx::platform::AppDirectoryBundle>(VLX_BUILD_BUNDLE_DIR));
    auto factory = std::make_shared<vlx::test::TestBackendFactory>();
    factory->realNotifications = true;
    const std::string state = option(argc, argv, "--state");
    const std::string trigger = option(argc, argv, "--trigger");
    const std::string failure = option(argc, argv, "--failure");
    const bool menu = flag(argc, argv, "--menu");
    const bool toast = flag(argc, argv, "--toast");
    const bool settings = flag(argc, argv, "--settings");
    const int messages = std::atoi(option(argc, argv, "--messages").c_str());
    const std::string splash = option(argc, argv, "--splash");
    factory->vpnActive = flag(argc, argv, "--vpn");
    std::promise<void> updateGate;
    if (!splash.empty()) {
        factory->updateProgress = splash == "download" ? std::vector<double>{0.5} : std::vector<double>{};
        factory->startupGate = updateGate.get_future().share();
    }

    return vlx::runApplication(argc, argv, factory, [&](vlx::AppDelegate& delegate) {
        QObject::connect(&delegate, &vlx::AppDelegate::activationReceived, [&delegate] {
            std::cout << "activated" << std::endl;
            QTimer::singleShot(0, [&delegate] { reportSettings(delegate, false); });
        });
        if (!splash.empty()) holdSplash(delegate, splash);
        QObject::connect(&delegate, &vlx::AppDelegate::startupFinished,
                         [&delegate, factory, state, trigger, failure, menu, settings, toast, messages] {
                             std::cout << "ready " << QCoreApplication::applicationPid() << std::endl;
                             applyState(delegate, state);
                             if (!failure.empty()) delegate.viewModel()->showToolTip(failure, vlx::ToolTipType::error);
                             if (toast) showToast(delegate);
                             if (menu) QTimer::singleShot(500, [&delegate] { openMenu(delegate); });
                             if (settings) {
                                 // After the connection of --state has come up, so the window shows it.
                                 QTimer::singleShot(300, [&delegate] {
                                     delegate.showSettings();
                                     QTimer::singleShot(500, [&delegate] { reportSettings(delegate, true); });
                                 });
                             }
                             if (messages > 0) QTimer::singleShot(900, [factory, messages] { sendMessages(factory, messages); });
                             if (!trigger.empty() && delegate.menu()) {
                                 for (QAction* item : delegate.menu()->actions())
                                     if (item->text().toStdString() == trigger)
                                         QTimer::singleShot(0, item, &QAction::trigger);
                             }
                         });
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [factory, &updateGate, splash] {
            // The held update check ends, so its worker can finish before the process does.
            if (!splash.empty()) updateGate.set_value();
            toastWindow.reset();
            std::string calls;
            if (auto connection = factory->connection())
                for (const auto& call : connection->calls()) calls += (calls.empty() ? "" : ",") + call;
            std::cout << "calls " << calls << std::endl;
        });
    });
}
