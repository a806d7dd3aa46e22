/*
 * Throttles a repeated log line to one per interval and counts the lines held back in between.
 */
#include "core/LogRateLimiter.h"

#include <utility>

namespace vlx {

LogRateLimiter::LogRateLimiter(std::chrono::steady_clock::duration interval, Clock clock)
    : interval_(interval), clock_(std::move(clock)) {}

std::optional<std::string> LogRateLimiter::admit(std::string_view message) {
    // The clock is read before the lock, so an injected clock never runs under the mutex.
    const auto now = clock_();
    std::lock_guard lock(mutex_);
    if (lastWritten_ && now - *lastWritten_ < interval_) {
        ++suppressed_;
        return std::nullopt;
    }
    lastWritten_ = now;
    std::string line(message);
    // With 3 lines held back, "x" becomes "x (3 similar lines suppressed)" and the count restarts
    // at 0.
    if (const size_t held = std::exchange(suppressed_, 0); held > 0) {
        line += " (" + std::to_string(held) + (held == 1 ? " similar line suppressed)" : " similar lines suppressed)");
    }
    return line;
}

}  // namespace vlx
