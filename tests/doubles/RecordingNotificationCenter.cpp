/*
 * Records notification traffic for tests. Authorization requests are counted, and requests and
 * legacy deliveries are appended under one mutex; the accessors return copies.
 */
#include "doubles/RecordingNotificationCenter.h"

namespace vlx::test {

void RecordingNotificationCenter::requestAuthorization(AuthorizationHandler handler) {
    {
        std::lock_guard lock(mutex_);
        ++authorizationRequests_;
    }
    // The handler runs synchronously with permission granted, after the lock is released, so it
    // may call back into this object.
    handler(true, std::nullopt);
}

void RecordingNotificationCenter::add(NotificationRequest request, CompletionHandler completion) {
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
    }
    // The completion also runs synchronously, outside the lock. refuse is read at this moment, and
    // the request is kept even when refused.
    completion(refuse ? std::optional<std::string>("refused by the test") : std::nullopt);
}

void RecordingNotificationCenter::setDelegate(std::shared_ptr<NotificationDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

void RecordingNotificationCenter::deliver(const std::string& title, const std::string& message,
                                          std::chrono::system_clock::time_point raisedAt) {
    std::lock_guard lock(mutex_);
    legacy_.push_back({title, message, raisedAt});
}

std::vector<NotificationRequest> RecordingNotificationCenter::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<RecordingNotificationCenter::Legacy> RecordingNotificationCenter::legacy() const {
    std::lock_guard lock(mutex_);
    return legacy_;
}

int RecordingNotificationCenter::authorizationRequests() const {
    std::lock_guard lock(mutex_);
    return authorizationRequests_;
}

}  // namespace vlx::test
