/*
 * Checks the executor and serial queue by what they produce: nested waits that must not starve,
 * exceptions carried into futures, destruction that waits for detached work, and exceptions
 * escaping detached or queued work reaching the process-wide exception sink. The sink tests point
 * it at a recording logger through a scoped helper, so each case sees only its own messages. Every
 * pass over the escaping-exception table builds a fresh sink, and a fresh executor or queue.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "core/ExceptionSink.h"
#include "core/SerialQueue.h"
#include "core/TaskExecutor.h"
#include "doubles/RecordingLogger.h"

namespace vlx {
namespace {

TEST(TaskExecutor, TasksMayWaitOnEachOtherWithoutStarving) {
    TaskExecutor executor;
    // Far more nested waits than cores: a fixed pool would deadlock here.
    std::function<int(int)> nested = [&](int depth) -> int {
        if (depth == 0) return 0;
        // Each level blocks in get() on the next level's future, so at the deepest point 32 tasks
        // wait while a 33rd returns 0; each level adds one, giving 32.
        return 1 + executor.run(TaskExecutor::Priority::userInitiated, [&, depth] { return nested(depth - 1); }).get();
    };
    // The outer task runs at background priority and every inner one at userInitiated, so the
    // chain of waits crosses both priorities.
    auto f = executor.run(TaskExecutor::Priority::background, [&] { return nested(32); });
    EXPECT_EQ(f.get(), 32);
}

TEST(TaskExecutor, ExceptionsReachTheFuture) {
    TaskExecutor executor;
    // The explicit int return type makes this a future of int, whose get() rethrows the stored
    // exception instead of returning a value.
    auto f = executor.run(TaskExecutor::Priority::userInitiated, []() -> int { throw std::runtime_error("boom"); });
    EXPECT_THROW(f.get(), std::runtime_error);
}

TEST(TaskExecutor, DestructionWaitsForDetachedWork) {
    std::atomic<int> done{0};
    {
        // The executor is destroyed at the closing brace and the count is read only afterwards, so
        // all 50 tasks, each sleeping 5 ms, must have finished during destruction.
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

// Points the process-wide sink at a recording logger for the length of a test.
struct RecordingSink {
    // The destructor clears the logger, so a test that stops early on a failed assertion still
    // leaves no logger for the next test.
    RecordingSink() { ExceptionSink::setLogger(logger); }
    ~RecordingSink() { ExceptionSink::setLogger(nullptr); }
    std::shared_ptr<test::RecordingLogger> logger = std::make_shared<test::RecordingLogger>();
};

// One table row: a label for SCOPED_TRACE, work that throws, and the expected end of the log line
// after the caller's prefix.
struct EscapingException {
    const char* name;
    std::function<void()> work;
    const char* line;
};

// Shared by the executor and queue tests, so both must word an escaping exception the same way and
// differ only in prefix. In the parser row, everything from "; last read:" on is expected to be
// dropped and replaced by a marker.
const EscapingException escapingExceptions[] = {
    {"standard exception", [] { throw std::runtime_error("boom"); }, "ended with an exception: boom"},
    {"any other type", [] { throw 42; }, "ended with an exception: unknown exception"},
    // A parser's error quotes what it read, which may be part of a password.
    {"parser error", [] { throw std::runtime_error("syntax error - invalid string; last read: '\"S3cr'"); },
     "ended with an exception: syntax error - invalid string [input not logged]"},
};

TEST(TaskExecutor, LogsAnExceptionEscapingDetachedWorkOnce) {
    for (const auto& escaping : escapingExceptions) {
        SCOPED_TRACE(escaping.name);
        RecordingSink sink;
        TaskExecutor executor;
        executor.detach(TaskExecutor::Priority::background, escaping.work);
        // waitIdle returns after the detached task has run, so its message exists before it is
        // read; exactly one message shows it is logged once, not once per layer.
        executor.waitIdle();
        const auto messages = sink.logger->messages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0], std::string("A background task ") + escaping.line);
    }
}

// An exception that a future holds is left to whoever calls get(), so the sink must stay silent
// even after the executor is idle.
TEST(TaskExecutor, LeavesAnExceptionOfAFutureToTheFuture) {
    RecordingSink sink;
    TaskExecutor executor;
    auto f = executor.run(TaskExecutor::Priority::userInitiated, []() -> int { throw std::runtime_error("boom"); });
    EXPECT_THROW(f.get(), std::runtime_error);
    executor.waitIdle();
    EXPECT_TRUE(sink.logger->messages().empty());
}

TEST(SerialQueue, LogsAnExceptionEscapingPostedWorkOnceAndRunsTheNext) {
    for (const auto& escaping : escapingExceptions) {
        SCOPED_TRACE(escaping.name);
        RecordingSink sink;
        SerialQueue queue;
        bool nextRan = false;
        queue.post(escaping.work);
        queue.post([&] { nextRan = true; });
        // drain runs both posted tasks; nextRan shows that the throw in the first did not stop the
        // queue.
        queue.drain();
        EXPECT_TRUE(nextRan);
        const auto messages = sink.logger->messages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0], std::string("A queued task ") + escaping.line);
    }
}

TEST(ExceptionSink, WritesToStandardErrorWithoutALogger) {
    // Never set, and set to a logger that has gone since.
    for (bool loggerWasSet : {false, true}) {
        SCOPED_TRACE(loggerWasSet ? "logger gone" : "no logger");
        // The temporary shared_ptr is the only owner shown, so the logger is gone at once, and
        // stderr output is expected as if none were set.
        if (loggerWasSet) ExceptionSink::setLogger(std::make_shared<test::RecordingLogger>());
        testing::internal::CaptureStderr();
        ExceptionSink::report("A test task", std::make_exception_ptr(std::runtime_error("boom")));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "A test task ended with an exception: boom\n");
        // Cleared after each pass so the next pass, and later tests, start without a logger.
        ExceptionSink::setLogger(nullptr);
    }
}

TEST(SerialQueue, RunsWorkInOrderOnOneThread) {
    SerialQueue queue;
    // order is written only by posted tasks and read only after drain returns.
    std::vector<int> order;
    std::atomic<bool> allOnQueue{true};
    for (int i = 0; i < 100; ++i) {
        queue.post([&, i] {
            // The queue's own thread counts as its main thread: inside posted work isMainThread
            // must be true, while the test thread that posts is not.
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

}  // namespace
}  // namespace vlx
