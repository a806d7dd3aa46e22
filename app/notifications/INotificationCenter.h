#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vlx {

class NotificationDelegate;

// One notification to deliver at once.
struct NotificationRequest {
    std::string identifier;  // new for each request: nothing is ever replaced
    std::string title;
    std::string body;
    std::string categoryIdentifier;  // "VANTREL_" + kind
    std::string imagePath;           // PNG picture; "" for none
    bool defaultSound = true;
};

// The desktop's notification service. Answers arrive on a thread of the centre's own.
class INotificationCenter {
public:
    using AuthorizationHandler = std::function<void(bool granted, std::optional<std::string> error)>;
    using CompletionHandler = std::function<void(std::optional<std::string> error)>;

    virtual ~INotificationCenter() = default;
    virtual void requestAuthorization(AuthorizationHandler handler) = 0;
    // Delivers the request; the completion gets the error when the service refused it.
    virtual void add(NotificationRequest request, CompletionHandler completion) = 0;
    // Told about notifications the user clicks.
    virtual void setDelegate(std::shared_ptr<NotificationDelegate> delegate) = 0;
};

// The fallback when the notification service refuses a request: title and text only.
class ILegacyNotificationCenter {
public:
    virtual ~ILegacyNotificationCenter() = default;
    // raisedAt: when the notice was raised, the time it shows; a slow service's refusal
    // may come long after.
    virtual void deliver(const std::string& title, const std::string& message,
                         std::chrono::system_clock::time_point raisedAt) = 0;
};

}  // namespace vlx
