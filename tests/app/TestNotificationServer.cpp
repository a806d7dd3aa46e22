/*
 * Serves the freedesktop notification interface on a named session-bus connection of its own, so a
 * test can see what the application sends. The constructor connects, exports the slots at the
 * standard object path, then claims the service name. registered_ is true only when all three
 * succeed, and the destructor undoes them in reverse order. Notify stores each call with a rising
 * id under a mutex, and received() copies the list out for the test thread.
 */
#include "TestNotificationServer.h"

#include <QDBusMessage>
#include <QDBusVariant>

namespace vlx::test {

namespace {
// The name keeps this connection apart from the default session connection; the destructor drops
// it by the same name.
const char* connectionName = "vlx-test-notification-server";
}

TestNotificationServer::TestNotificationServer()
    : connection_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QString::fromLatin1(connectionName))) {
    // && stops at the first failure, so an unconnected bus never tries to register the object or
    // the name.
    registered_ = connection_.isConnected() &&
                  connection_.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                                             QDBusConnection::ExportAllSlots) &&
                  connection_.registerService(QStringLiteral("org.freedesktop.Notifications"));
}

TestNotificationServer::~TestNotificationServer() {
    connection_.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    connection_.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    QDBusConnection::disconnectFromBus(QString::fromLatin1(connectionName));
}

uint TestNotificationServer::Notify(const QString& appName, uint /*replacesId*/, const QString& appIcon,
                                    const QString& summary, const QString& body, const QStringList& actions,
                                    const QVariantMap& hints, int timeout) {
    QVariantMap plain;
    for (auto it = hints.begin(); it != hints.end(); ++it) {
        // Hint values that arrive wrapped as D-Bus variants are unwrapped, so tests compare plain
        // values.
        plain.insert(it.key(),
                     it.value().canConvert<QDBusVariant>() ? it.value().value<QDBusVariant>().variant() : it.value());
    }
    std::lock_guard lock(mutex_);
    // Ids start at 1 and rise by one per call; replacesId is ignored, so every call gets a new id.
    const uint id = nextId_++;
    received_.push_back({id, appName, appIcon, summary, body, actions, plain, timeout});
    return id;
}

QStringList TestNotificationServer::GetCapabilities() { return {QStringLiteral("body"), QStringLiteral("actions")}; }

QString TestNotificationServer::GetServerInformation(QString& vendor, QString& version, QString& specVersion) {
    vendor = QStringLiteral("vantrel tests");
    version = QStringLiteral("1");
    specVersion = QStringLiteral("1.2");
    return QStringLiteral("test-notification-server");
}

void TestNotificationServer::CloseNotification(uint /*id*/) {}

std::vector<TestNotificationServer::Received> TestNotificationServer::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

void TestNotificationServer::sendActionInvoked(uint id, const QString& action) {
    QDBusMessage signal =
        QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                   QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("ActionInvoked"));
    signal << id << action;
    // Sent on the server's own connection, so the signal comes from the sender that owns the
    // service name.
    connection_.send(signal);
}

}  // namespace vlx::test
