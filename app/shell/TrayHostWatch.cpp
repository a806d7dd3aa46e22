#include "app/shell/TrayHostWatch.h"

#include <string>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QGuiApplication>

// Xlib last: its macros (None, Bool, Status) would clash with the toolkit's names.
#include <X11/Xlib.h>

namespace vlx {

namespace {

const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
constexpr int answerTimeoutMs = 2000;

bool statusNotifierHostRegistered() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()->isServiceRegistered(watcherService)) return false;
    // A watcher without a host shows nothing; Qt asks the same question.
    QDBusInterface watcher(watcherService, QStringLiteral("/StatusNotifierWatcher"), watcherService, bus);
    watcher.setTimeout(answerTimeoutMs);  // asked on the GUI thread: a hung watcher must not freeze it
    return watcher.isValid() && watcher.property("IsStatusNotifierHostRegistered").toBool();
}

bool x11TrayManagerRunning() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* display = x11 ? x11->display() : nullptr;
    if (!display) return false;
    // A system-tray manager owns this selection for its screen.
    const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(display));
    const Atom atom = XInternAtom(display, selection.c_str(), False);
    return atom != 0 && XGetSelectionOwner(display, atom) != 0;
}

}  // namespace

TrayHostWatch::TrayHostWatch(QObject* parent) : QObject(parent) {
    poll_.setInterval(pollIntervalMs);
    connect(&poll_, &QTimer::timeout, this, &TrayHostWatch::check);
    connect(&busWatcher_, &QDBusServiceWatcher::serviceRegistered, this, &TrayHostWatch::check);
}

bool TrayHostWatch::isAvailable() { return statusNotifierHostRegistered() || x11TrayManagerRunning(); }

void TrayHostWatch::watch() {
    if (poll_.isActive()) return;
    busWatcher_.setConnection(QDBusConnection::sessionBus());
    busWatcher_.setWatchMode(QDBusServiceWatcher::WatchForRegistration);
    busWatcher_.setWatchedServices({watcherService});
    // The poll also finds an X11 tray manager and a host that registers after its watcher.
    poll_.start();
}

void TrayHostWatch::check() {
    if (!poll_.isActive() || !isAvailable()) return;
    poll_.stop();
    busWatcher_.setWatchedServices({});
    emit appeared();
}

}  // namespace vlx
