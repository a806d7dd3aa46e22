#include "app/shell/ActivationChannel.h"

#include <QDBusConnection>
#include <QDBusMessage>

namespace vlx {

bool ActivationChannel::post() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    if (!bus.send(QDBusMessage::createSignal(path, interface, member))) return false;
    // Messages leave in order: once the bus answers a later call, it has the signal,
    // even if this process ends right after.
    QDBusMessage ping =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                       QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
    return bus.call(ping, QDBus::Block, 2000).type() == QDBusMessage::ReplyMessage;
}

bool ActivationChannel::observe() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    return bus.isConnected() && bus.connect(QString(), path, interface, member, this, SLOT(onSignal()));
}

void ActivationChannel::stopObserving() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) bus.disconnect(QString(), path, interface, member, this, SLOT(onSignal()));
}

void ActivationChannel::onSignal() { emit activated(); }

}  // namespace vlx
