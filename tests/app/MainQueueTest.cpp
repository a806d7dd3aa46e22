#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "app/notifications/TrayMessageNotificationCenter.h"

namespace vlx::test {
namespace {

TEST(QtMainQueue, WorkFromManyThreadsRunsOnTheGuiThreadInEachThreadsOrder) {
    std::map<int, std::vector<int>> seen;  // touched on the GUI thread only
    std::atomic<int> offThread{0};
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            EXPECT_FALSE(MainQueue::get()->isMainThread());
            for (int i = 0; i < 100; ++i) {
                MainQueue::get()->post([&, t, i] {
                    if (!onGuiThread()) ++offThread;
                    seen[t].push_back(i);
                    ++done;
                });
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_TRUE(MainQueue::get()->isMainThread());
    ASSERT_TRUE(spinUntil([&] { return done == 800; }));
    EXPECT_EQ(offThread.load(), 0);
    for (const auto& [t, values] : seen) {
        std::vector<int> expected(100);
        for (int i = 0; i < 100; ++i) expected[static_cast<size_t>(i)] = i;
        EXPECT_EQ(values, expected) << "thread " << t;
    }
}

TEST(TrayMessageNotificationCenter, WithoutATrayItemTheTextIsPrinted) {
    auto center = std::make_shared<TrayMessageNotificationCenter>();
    testing::internal::CaptureStdout();
    std::thread reporter([&] { center->deliver("vantrel", "Disconnected."); });
    reporter.join();
    drainMainQueue();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "vantrel: Disconnected.\n");
}

}  // namespace
}  // namespace vlx::test
