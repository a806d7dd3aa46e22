#pragma once

#include <mutex>
#include <vector>

#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

namespace vlx::test {

// A notification service on the test's session bus, on a connection of its own: keeps
// every Notify call and can send the service's signals. Lives on the GUI thread, so the
// test must run the event loop for it to answer.
class TestNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Received {
        uint id;
        QString appName;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int timeout;
    };

    TestNotificationServer();
    ~TestNotificationServer() override;
    bool isRegistered() const { return registered_; }

    std::vector<Received> received() const;
    void sendActionInvoked(uint id, const QString& action);

public slots:
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int timeout);
    QStringList GetCapabilities();
    QString GetServerInformation(QString& vendor, QString& version, QString& specVersion);
    void CloseNotification(uint id);

private:
    QDBusConnection connection_;
    bool registered_ = false;
    mutable std::mutex mutex_;
    std::vector<Received> received_;
    uint nextId_ = 1;
};

}  // namespace vlx::test
