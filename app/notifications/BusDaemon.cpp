/*
 * Asks the session bus daemon itself about bus names, with a time limit on each question. Each
 * question waits for its reply, and any error, timeout or malformed reply comes back as the
 * negative answer: false or an empty list.
 */
#include "app/notifications/BusDaemon.h"

#include <QDBusMessage>

namespace vlx::BusDaemon {

namespace {
// Sends a blocking method call to the bus daemon's well-known service and returns whatever reply
// arrives, which may be an error message after timeoutMs.
QDBusMessage ask(const QDBusConnection& bus, const QString& method, const QList<QVariant>& arguments, int timeoutMs) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                       QStringLiteral("org.freedesktop.DBus"), method);
    call.setArguments(arguments);
    return bus.call(call, QDBus::Block, timeoutMs);
}
}  // namespace

bool hasOwner(const QDBusConnection& bus, const QString& name, int timeoutMs) {
    if (!bus.isConnected()) return false;
    const QDBusMessage reply = ask(bus, QStringLiteral("NameHasOwner"), {name}, timeoutMs);
    // Only a real reply whose first argument is true counts; an error, a timeout or an empty reply
    // all give false.
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
           reply.arguments().constFirst().toBool();
}

QStringList activatableNames(const QDBusConnection& bus, int timeoutMs) {
    if (!bus.isConnected()) return {};
    const QDBusMessage reply = ask(bus, QStringLiteral("ListActivatableNames"), {}, timeoutMs);
    // A failed or empty reply gives an empty list, so callers cannot tell "none" from "no answer".
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    return reply.arguments().constFirst().toStringList();
}

}  // namespace vlx::BusDaemon
