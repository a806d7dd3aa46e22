/*
 * Implements the updater callback's out-of-line reports. Each report becomes one text entry
 * appended under the mutex. Progress reports also count whether they arrived off the main thread,
 * as judged by the injected main queue.
 */
#include "doubles/RecordingUpdaterCallback.h"

namespace vlx::test {

void RecordingUpdaterCallback::onDownloadProgress(std::int64_t received, std::int64_t expected) {
    // The thread check and the event are stored under separate locks, so a reader may briefly see
    // the count without the event.
    if (!mainQueue_->isMainThread()) {
        std::lock_guard lock(mutex_);
        ++offMainThread_;
    }
    record("onDownloadProgress(" + std::to_string(received) + "," + std::to_string(expected) + ")");
}

void RecordingUpdaterCallback::onAppStoreUpdateAvailable(const std::optional<std::string>& appStoreURL) {
    // An empty optional is recorded as "onAppStoreUpdateAvailable(none)".
    record("onAppStoreUpdateAvailable(" + appStoreURL.value_or("none") + ")");
}

std::vector<std::string> RecordingUpdaterCallback::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

int RecordingUpdaterCallback::offMainThread() const {
    std::lock_guard lock(mutex_);
    return offMainThread_;
}

void RecordingUpdaterCallback::record(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
}

}  // namespace vlx::test
