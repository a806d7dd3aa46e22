/*
 * Declares a notification-centre double that implements both the current and the legacy interface,
 * so one object can be injected for either.
 */
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "app/notifications/INotificationCenter.h"

namespace vlx::test {

// A notification centre that keeps every request; it can be told to refuse them.
class RecordingNotificationCenter : public INotificationCenter, public ILegacyNotificationCenter {
public:
    // One legacy delivery as passed to deliver.
    struct Legacy {
        std::string title;
        std::string message;
        std::chrono::system_clock::time_point raisedAt;
    };

    void requestAuthorization(AuthorizationHandler handler) override;
    void add(NotificationRequest request, CompletionHandler completion) override;
    void setDelegate(std::shared_ptr<NotificationDelegate> delegate) override;
    void deliver(const std::string& title, const std::string& message,
                 std::chrono::system_clock::time_point raisedAt) override;

    std::vector<NotificationRequest> requests() const;
    std::vector<Legacy> legacy() const;
    int authorizationRequests() const;

    // Atomic so a test may switch refusal from another thread; it is read on each add.
    std::atomic<bool> refuse{false};

private:
    mutable std::mutex mutex_;
    std::vector<NotificationRequest> requests_;
    std::vector<Legacy> legacy_;
    // Counts requestAuthorization calls, each of which is granted at once.
    int authorizationRequests_ = 0;
    std::shared_ptr<NotificationDelegate> delegate_;
};

}  // namespace vlx::test
