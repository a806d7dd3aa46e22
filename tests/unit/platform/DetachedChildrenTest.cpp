#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include <unistd.h>

#include "platform/process/PosixProcessRunner.h"
#include "support/TempEnv.h"

namespace vlx::platform {
namespace {

using namespace std::chrono_literals;

// Only what a broken test waits for; nothing is asserted about how long anything takes.
constexpr auto waitCap = 20s;

bool gone(int pid) { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }

bool eventually(const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + waitCap;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// What one watched child reported when it ended.
class ExitBox {
public:
    IProcessRunner::ExitReport report() {
        return [this](const IProcessRunner::Result& result) {
            std::lock_guard lock(mutex_);
            result_ = result;
            changed_.notify_all();
        };
    }
    std::optional<IProcessRunner::Result> wait() {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, waitCap, [this] { return result_.has_value(); });
        return result_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<IProcessRunner::Result> result_;
};

class DetachedChildrenTest : public ::testing::Test {
protected:
    PosixProcessRunner runner_;
    test::TempEnv env_;
};

// A child nobody waits for is reaped once it ends, and says how it ended: an opener's
// exit status, a signal, or nothing that failed.
TEST_F(DetachedChildrenTest, EndedChildIsReapedAndSaysHowItEnded) {
    struct Case {
        const char* script;
        int exitCode;
        const char* error;
    };
    const Case cases[] = {
        {"exit 0", 0, ""},
        {"exit 3", 3, ""},
        {"kill -TERM $$", -1, "/bin/bash ended by signal 15"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        ExitBox box;
        std::string error;
        const int pid = runner_.launchWatched("/bin/bash", {"-c", c.script}, box.report(), &error);
        ASSERT_GT(pid, 0) << error;
        const auto result = box.wait();
        ASSERT_TRUE(result.has_value()) << "never reported";
        EXPECT_TRUE(result->started);
        EXPECT_EQ(result->exitCode, c.exitCode);
        EXPECT_EQ(result->error, c.error);
        EXPECT_TRUE(eventually([pid] { return gone(pid); })) << "left as a zombie";
    }
}

// The caller returns at once while the child runs on; ending it later still reaps it.
TEST_F(DetachedChildrenTest, ChildThatRunsOnIsNotWaitedForAndReapedWhenItEnds) {
    ExitBox box;
    const int pid = runner_.launchWatched("/bin/sleep", {"infinity"}, box.report());
    ASSERT_GT(pid, 0);
    EXPECT_FALSE(gone(pid));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    const auto result = box.wait();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->error, "/bin/sleep ended by signal 9");
    EXPECT_TRUE(eventually([pid] { return gone(pid); }));

    // launchDetached reports nothing, but reaps all the same (the mail program, the update script).
    const int quiet = runner_.launchDetached("/bin/true", {});
    ASSERT_GT(quiet, 0);
    EXPECT_TRUE(eventually([quiet] { return gone(quiet); })) << "left as a zombie";
}

// A report that throws (its logger failing, say) costs one line on standard error, not
// the process: the reaper goes on, and the next child is still reaped and reported.
TEST_F(DetachedChildrenTest, AReportThatThrowsIsToldOnceAndTheNextChildIsStillReported) {
    testing::internal::CaptureStderr();
    std::atomic<int> throwingCalls{0};
    const int thrower = runner_.launchWatched("/bin/true", {}, [&throwingCalls](const IProcessRunner::Result&) {
        ++throwingCalls;
        throw std::runtime_error("the log cannot be written");
    });
    ASSERT_GT(thrower, 0);
    ASSERT_TRUE(eventually([thrower] { return gone(thrower); })) << "left as a zombie";
    // One reaper thread reports in turn: once the next report is in, the line before it is written.
    ExitBox box;
    const int next = runner_.launchWatched("/bin/bash", {"-c", "exit 5"}, box.report());
    ASSERT_GT(next, 0);
    const auto result = box.wait();
    const std::string told = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(result.has_value()) << "the next child was never reported";
    EXPECT_EQ(result->exitCode, 5);
    EXPECT_TRUE(eventually([next] { return gone(next); })) << "left as a zombie";
    EXPECT_EQ(throwingCalls.load(), 1);
    EXPECT_EQ(told, "The report of how /bin/true ended failed: the log cannot be written\n");
}

// A bare name is looked up on PATH, as the desktop's openers are; one that is nowhere
// does not start, and says so at once.
TEST_F(DetachedChildrenTest, BareNameIsFoundOnPathAndAMissingOneSaysSo) {
    test::writeFile(env_.path("bin/stand-in-opener"), "#!/bin/bash\nexit 4\n");
    std::filesystem::permissions(env_.path("bin/stand-in-opener"), std::filesystem::perms::owner_all);
    env_.set("PATH", env_.path("bin") + ":/usr/bin:/bin");
    ExitBox box;
    ASSERT_GT(runner_.launchWatched("stand-in-opener", {}, box.report()), 0);
    const auto result = box.wait();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->exitCode, 4);

    std::string error;
    bool reported = false;
    EXPECT_EQ(runner_.launchWatched(
                  "no-such-opener", {}, [&reported](const IProcessRunner::Result&) { reported = true; }, &error),
              -1);
    EXPECT_EQ(error, "no-such-opener: No such file or directory");
    EXPECT_FALSE(reported);
}

}  // namespace
}  // namespace vlx::platform
