/*
 * Sends each notification three ways: a log line, published state for the in-window toast, and a
 * desktop request to the notification centre. A refused request falls back to the legacy centre.
 * The published state is set on the main queue and reset by a timer. Callbacks hold only a weak
 * pointer, so they act only while a shared_ptr owns the helper. An answer arriving after the
 * helper is gone does nothing. Permission is asked once, at construction, before the delegate is
 * installed.
 */
#include "app/notifications/NotificationHelper.h"

#include <QCoreApplication>
#include <QTimer>
#include <QUuid>

#include "app/notifications/NotificationDelegate.h"
#include "app/notifications/NotificationPicture.h"
#include "app/notifications/StdoutLine.h"
#include "core/IMainQueue.h"
#include "core/LogValue.h"
#include "di/VlxComponent.h"

namespace vlx {

namespace {

// An uppercase hyphenated UUID without braces, made new for every request.
std::string newUuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString(); }

}  // namespace

NotificationHelper::NotificationHelper(std::shared_ptr<INotificationCenter> notificationCenter,
                                       std::shared_ptr<ILegacyNotificationCenter> legacyCenter)
    : logger_(VlxComponent::vlxModule()->logger()),
      notificationCenter_(std::move(notificationCenter)),
      legacyCenter_(std::move(legacyCenter)) {
    setupNotifications();
}

void NotificationHelper::setupNotifications() {
    requestNotificationPermission();
    notificationCenter_->setDelegate(NotificationDelegate::shared());
}

void NotificationHelper::requestNotificationPermission() {
    // The flag turns any later call into a no-op.
    if (hasRequestedPermission_) return;
    hasRequestedPermission_ = true;
    // The logger is captured by value, so the answer, coming on the centre's thread, never touches
    // the helper.
    notificationCenter_->requestAuthorization([logger = logger_](bool granted, std::optional<std::string> error) {
        if (granted) {
            printStdoutLine("Notification permission granted");
        } else if (error) {
            // The terminal gets a sentence; the service's own error goes to the log.
            printStdoutLine("Desktop notifications are not available: vantrel shows its messages in a window.");
            if (logger) logger->logMessage("Notification permission error: " + logValue::oneLine(*error));
        }
    });
}

void NotificationHelper::showNotification(const std::string& title, const std::string& message, NotificationType type) {
    // What the user was told stays in the log, however it reached the screen.
    if (logger_) logger_->logMessage("Notification: " + logValue::oneLine(title) + ": " + logValue::oneLine(message));
    // The timestamp is taken here, so a late fallback still shows when the notice was raised.
    const NotificationInfo info{title, message, type, std::chrono::system_clock::now()};
    publish(info, notificationDisplayTime);
    showDesktopNotification(info);
}

void NotificationHelper::showNotification(const std::string& message, int status) {
    // Status 3 gives error; 0 or 7 give info.
    showNotification("vantrel", message, notificationTypeFromRaw(status).value_or(NotificationType::info));
}

void NotificationHelper::showToast(const std::string& message, NotificationType type) {
    publish(NotificationInfo{"vantrel", message, type, std::chrono::system_clock::now()}, toastDisplayTime);
}

void NotificationHelper::publish(NotificationInfo info, std::chrono::milliseconds displayTime) {
    std::weak_ptr<NotificationHelper> weak = weak_from_this();
    // The state changes run on the main queue, whatever thread called.
    MainQueue::get()->post([weak, info = std::move(info), displayTime] {
        auto self = weak.lock();
        if (!self) return;
        self->lastNotification.set(info);
        self->showingNotification.set(true);
        // Each call schedules its own reset; an earlier reset may end a later display.
        QTimer::singleShot(displayTime, QCoreApplication::instance(), [weak] {
            if (auto self = weak.lock()) self->showingNotification.set(false);
        });
    });
}

std::string NotificationHelper::writePicture(NotificationType type) {
    std::string error;
    std::string path = NotificationPicture::cachedFile(type, error);
    // An empty path with no error means nothing could be drawn; the request then goes without a
    // picture and nothing is reported.
    if (path.empty() && !error.empty()) printStdoutLine("Failed to attach SF Symbol to notification: " + error);
    return path;
}

void NotificationHelper::showDesktopNotification(const NotificationInfo& info) {
    NotificationRequest request;
    request.identifier = newUuid();
    request.title = info.title;
    request.body = info.message;
    request.categoryIdentifier = "VANTREL_" + caseName(info.type);
    request.imagePath = writePicture(info.type);
    request.defaultSound = true;

    std::weak_ptr<NotificationHelper> weak = weak_from_this();
    // The completion runs on the centre's thread. A success returns before locking. info is copied
    // so the fallback has the title, message and timestamp.
    notificationCenter_->add(request, [weak, info](std::optional<std::string> error) {
        if (!error) return;
        auto self = weak.lock();
        if (!self) return;
        if (self->logger_) self->logger_->logMessage("Failed to show notification: " + logValue::oneLine(*error));
        self->showLegacyNotification(info);
    });
}

void NotificationHelper::showLegacyNotification(const NotificationInfo& info) {
    // Without a legacy centre, a refused notification reaches only the log.
    if (legacyCenter_) legacyCenter_->deliver(info.title, info.message, info.timestamp);
}

}  // namespace vlx
