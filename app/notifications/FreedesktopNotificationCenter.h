#pragma once

#include <map>
#include <memory>
#include <mutex>

#include <QObject>
#include <QString>

#include "app/notifications/INotificationCenter.h"
#include "core/SerialQueue.h"

namespace vlx {

// Notifications through org.freedesktop.Notifications on the session bus. Calls run one
// at a time on a thread of the centre's own, so no caller waits for the bus; a missing or
// silent service is reported to the completion as an error.
class FreedesktopNotificationCenter : public QObject, public INotificationCenter {
    Q_OBJECT
public:
    static constexpr int callTimeoutMs = 5000;

    // Must be made on the GUI thread, which receives the service's signals.
    explicit FreedesktopNotificationCenter(QObject* parent = nullptr);
    ~FreedesktopNotificationCenter() override;

    // A notification service runs on the session bus, or the bus would start one.
    static bool isServiceAvailable();

    void requestAuthorization(AuthorizationHandler handler) override;
    void add(NotificationRequest request, CompletionHandler completion) override;
    void setDelegate(std::shared_ptr<NotificationDelegate> delegate) override;

private slots:
    void onActionInvoked(uint id, const QString& actionKey);
    void onNotificationClosed(uint id, uint reason);

private:
    std::unique_ptr<SerialQueue> queue_;
    std::mutex mutex_;  // guards the two fields below
    std::shared_ptr<NotificationDelegate> delegate_;
    std::map<uint, std::string> bodies_;  // shown notifications, by the service's id
};

}  // namespace vlx
