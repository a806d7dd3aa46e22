#include "app/shell/TrayHostWatch.h"

#include <string>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDBusVariant>
#include <QGuiApplication>

#include "app/notifications/BusDaemon.h"
#include "app/views/QtChild.h"

// Xlib last: its macros (None, Bool, Status) would clash with the toolkit's names.
#include <X11/Xlib.h>

namespace vlx {

namespace {

const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
constexpr int answerTimeoutMs = 2000;

// Asked on the GUI thread: every question has a time limit, so a hung bus or watcher
// never freezes it.
bool statusNotifierWatcherRegistered(const QDBusConnection& bus) {
    return BusDaemon::hasOwner(bus, watcherService, answerTimeoutMs);
}

QDBusMessage askHostRegistered() {
    QDBusMessage ask =
        QDBusMessage::createMethodCall(watcherService, QStringLiteral("/StatusNotifierWatcher"),
                                       QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    ask << watcherService << QStringLiteral("IsStatusNotifierHostRegistered");
    return ask;
}

bool statusNotifierHostRegistered() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!statusNotifierWatcherRegistered(bus)) return false;
    // A watcher without a host shows nothing; Qt asks the same question.
    const QDBusReply<QDBusVariant> reply = bus.call(askHostRegistered(), QDBus::Block, answerTimeoutMs);
    return reply.isValid() && reply.value().variant().toBool();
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
    connect(&busWatcher_, &QDBusServiceWatcher::serviceUnregistered, this, &TrayHostWatch::check);
}

bool TrayHostWatch::isAvailable() { return statusNotifierHostRegistered() || x11TrayManagerRunning(); }

void TrayHostWatch::watch(bool present) {
    present_ = present;
    if (poll_.isActive()) return;
    busWatcher_.setConnection(QDBusConnection::sessionBus());
    busWatcher_.setWatchMode(QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration);
    busWatcher_.setWatchedServices({watcherService});
    // The poll also finds an X11 tray manager and a host that registers after its watcher.
    poll_.start();
}

void TrayHostWatch::check() {
    if (!poll_.isActive() || asking_) return;
    if (x11TrayManagerRunning()) {
        settle(true);
        return;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!statusNotifierWatcherRegistered(bus)) {
        settle(false);
        return;
    }
    // Asked without waiting: a watcher that is slow to answer must not hold up the GUI.
    asking_ = true;
    auto* answer = makeChild<QDBusPendingCallWatcher>(bus.asyncCall(askHostRegistered(), answerTimeoutMs), this);
    connect(answer, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        asking_ = false;
        const QDBusPendingReply<QDBusVariant> reply = *call;
        if (poll_.isActive()) settle(!reply.isError() && reply.value().variant().toBool());
    });
}

void TrayHostWatch::settle(bool present) {
    if (present == present_) return;
    present_ = present;
    if (present) {
        emit appeared();
    } else {
        emit disappeared();
    }
}

}  // namespace vlx
