#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vlx {

// Keeps a log line that anyone can trigger from flooding the log: the first one is
// written, then at most one per interval, carrying the number of lines held back since
// the last one written. Any thread.
class LogRateLimiter {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit LogRateLimiter(
        std::chrono::steady_clock::duration interval = std::chrono::minutes(1),
        Clock clock = [] { return std::chrono::steady_clock::now(); });

    // The line to write for message now ("<message> (<n> similar lines suppressed)" after
    // held-back lines), or nothing while lines are being held back.
    std::optional<std::string> admit(std::string_view message);

private:
    const std::chrono::steady_clock::duration interval_;
    const Clock clock_;
    std::mutex mutex_;
    std::optional<std::chrono::steady_clock::time_point> lastWritten_;
    size_t suppressed_ = 0;
};

}  // namespace vlx
