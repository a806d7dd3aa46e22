#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "app/notifications/INotificationCenter.h"
#include "app/notifications/NotificationType.h"
#include "app/state/Published.h"
#include "core/ILogger.h"

namespace vlx {

// One notification as last published for an in-window toast, with the time it was raised.
struct NotificationInfo {
    std::string title = "vantrel";
    std::string message;
    NotificationType type = NotificationType::info;
    std::chrono::system_clock::time_point timestamp = std::chrono::system_clock::now();
};

// Turns texts into desktop notifications with a title, the default sound, a category
// "VANTREL_<kind>" and the kind's picture; a request the service refuses goes out through
// the legacy centre. Each notification is also written to the log as one line; the
// service's failures go to the log, the terminal gets a plain sentence.
class NotificationHelper : public std::enable_shared_from_this<NotificationHelper> {
public:
    static constexpr std::chrono::milliseconds notificationDisplayTime{3000};
    static constexpr std::chrono::milliseconds toastDisplayTime{2000};

    // Takes the logger from the service container, asks for permission and installs the
    // shared delegate.
    NotificationHelper(std::shared_ptr<INotificationCenter> notificationCenter,
                       std::shared_ptr<ILegacyNotificationCenter> legacyCenter);

    // Publishes the notification on the main queue and delivers it from the calling thread.
    void showNotification(const std::string& title, const std::string& message,
                          NotificationType type = NotificationType::info);
    // Status 1 info, 2 warning, 3 error, 4 success, anything else info; title "vantrel".
    void showNotification(const std::string& message, int status);
    // Publishes for the toast only; nothing reaches the desktop.
    void showToast(const std::string& message, NotificationType type = NotificationType::info);

    ObjectWillChange objectWillChange;
    Published<std::optional<NotificationInfo>> lastNotification{std::nullopt, &objectWillChange};
    Published<bool> showingNotification{false, &objectWillChange};

private:
    void setupNotifications();
    void requestNotificationPermission();
    void publish(NotificationInfo info, std::chrono::milliseconds displayTime);
    void showDesktopNotification(const NotificationInfo& info);
    void showLegacyNotification(const NotificationInfo& info);
    // The kind's picture file, written once into the cache folder; "" on failure.
    std::string writePicture(NotificationType type);

    std::shared_ptr<ILogger> logger_;
    std::shared_ptr<INotificationCenter> notificationCenter_;
    std::shared_ptr<ILegacyNotificationCenter> legacyCenter_;
    bool hasRequestedPermission_ = false;
};

}  // namespace vlx
