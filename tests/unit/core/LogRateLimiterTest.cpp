#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "core/LogRateLimiter.h"

namespace vlx {
namespace {

using namespace std::chrono_literals;

TEST(LogRateLimiter, WritesTheFirstLineThenOneAMinuteWithTheNumberHeldBack) {
    auto now = std::chrono::steady_clock::time_point{} + 1h;
    LogRateLimiter limiter(1min, [&now] { return now; });

    EXPECT_EQ(limiter.admit("WiFi IP not available"), "WiFi IP not available");
    for (int i = 0; i < 1000; ++i) {
        now += 10ms;
        EXPECT_EQ(limiter.admit("WiFi IP not available"), std::nullopt);
    }
    now += 1min - 10s;  // a minute after the first line
    EXPECT_EQ(limiter.admit("WiFi IP not available"), "WiFi IP not available (1000 similar lines suppressed)");
    now += 59s;
    EXPECT_EQ(limiter.admit("x"), std::nullopt);
    now += 1s;
    EXPECT_EQ(limiter.admit("x"), "x (1 similar line suppressed)");
    // After a quiet spell the next line goes at once and says nothing of earlier ones.
    now += 10min;
    EXPECT_EQ(limiter.admit("x"), "x");
}

}  // namespace
}  // namespace vlx
