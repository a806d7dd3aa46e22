/*
 * Keeps log messages in a vector under a mutex for tests to read back or search, and calls an
 * optional interceptor after each one.
 */
#include "doubles/RecordingLogger.h"

namespace vlx::test {

std::string RecordingLogger::loadLogFile(int maxLines) {
    std::lock_guard lock(mutex_);
    std::string out;
    int taken = 0;
    // Walks newest first, so messages a, b, c with maxLines 2 give "c\nb"; a maxLines of zero or
    // less gives an empty string.
    for (auto it = messages_.rbegin(); it != messages_.rend() && taken < maxLines; ++it, ++taken) {
        if (!out.empty()) out += '\n';
        out += *it;
    }
    return out;
}

void RecordingLogger::logError(const Error& error) {
    logMessage(error.localizedDescription() + "\n" + error.fullDescription());
}

void RecordingLogger::logMessage(const std::string& message) {
    Interceptor interceptor;
    {
        std::lock_guard lock(mutex_);
        messages_.push_back(message);
        // The interceptor is copied under the lock and called after the lock is released, so an
        // interceptor that logs again does not deadlock.
        interceptor = interceptor_;
    }
    if (interceptor) interceptor();
}

void RecordingLogger::openLogFile(const std::function<void(const std::string&)>& onError) {
    onError("Log file not found");
}

void RecordingLogger::setInterceptor(Interceptor interceptor) {
    std::lock_guard lock(mutex_);
    interceptor_ = std::move(interceptor);
}

std::vector<std::string> RecordingLogger::messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

bool RecordingLogger::contains(const std::string& text) const { return count(text) > 0; }

size_t RecordingLogger::count(const std::string& text) const {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    // Counts messages containing the text, not occurrences within one message.
    for (const auto& m : messages_) n += m.find(text) != std::string::npos;
    return n;
}

}  // namespace vlx::test
