#include <gtest/gtest.h>

#include <atomic>

#include "core/SerialQueue.h"
#include "core/TaskExecutor.h"

namespace vlx {
namespace {

TEST(TaskExecutor, TasksMayWaitOnEachOtherWithoutStarving) {
    TaskExecutor executor;
    // Far more nested waits than cores: a fixed pool would deadlock here.
    std::function<int(int)> nested = [&](int depth) -> int {
        if (depth == 0) return 0;
        return 1 + executor.run(TaskExecutor::Priority::userInitiated, [&, depth] { return nested(depth - 1); }).get();
    };
    auto f = executor.run(TaskExecutor::Priority::background, [&] { return nested(32); });
    EXPECT_EQ(f.get(), 32);
}

TEST(TaskExecutor, ExceptionsReachTheFuture) {
    TaskExecutor executor;
    auto f = executor.run(TaskExecutor::Priority::userInitiated, []() -> int { throw std::runtime_error("boom"); });
    EXPECT_THROW(f.get(), std::runtime_error);
}

TEST(TaskExecutor, DestructionWaitsForDetachedWork) {
    std::atomic<int> done{0};
    {
        TaskExecutor executor;
        for (int i = 0; i < 50; ++i) {
            executor.detach(TaskExecutor::Priority::background, [&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                ++done;
            });
        }
    }
    EXPECT_EQ(done.load(), 50);
}

TEST(SerialQueue, RunsWorkInOrderOnOneThread) {
    SerialQueue queue;
    std::vector<int> order;
    std::atomic<bool> allOnQueue{true};
    for (int i = 0; i < 100; ++i) {
        queue.post([&, i] {
            if (!queue.isMainThread()) allOnQueue = false;
            order.push_back(i);
        });
    }
    queue.drain();
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
    EXPECT_TRUE(allOnQueue.load());
    EXPECT_FALSE(queue.isMainThread());
}

} // namespace
} // namespace vlx
