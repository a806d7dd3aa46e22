#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/PosixProcessRunner.h"
#include "support/TempEnv.h"

namespace vlx::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr IProcessRunner::Limit limit = 300ms;
// Room above the limit for killing and reaping on a loaded machine; far below the
// thousand seconds the children would otherwise run.
constexpr auto slack = 10s;

// Whether pid names a process, a zombie not yet reaped included.
bool exists(int pid) { return pid > 0 && ::kill(pid, 0) == 0; }

// Whether pid no longer runs: gone, or a zombie left for the parent it was handed to
// when its own parent died, which reaps it in its own time.
bool endedNow(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// A killed process dies a moment after the signal is sent; waits for that, up to a cap
// only a broken test reaches.
bool ended(int pid) {
    const auto end = Clock::now() + 10s;
    while (!endedNow(pid)) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The pids a child wrote to file before it was stopped.
std::vector<int> pidsIn(const std::string& file) {
    std::vector<int> pids;
    std::ifstream in(file);
    for (int pid; in >> pid;) pids.push_back(pid);
    return pids;
}

// A child that does not end is stopped at its limit, with everything it started, reaped,
// and reported as not ended: started, no exit code, words that name the limit. Each
// script writes its own pid, then those of what it started, to the file named by $1.
TEST(ProcessLimitTest, ChildPastItsLimitIsKilledWithItsGroupAndReaped) {
    test::TempEnv env;
    struct Case {
        const char* name;
        const char* script;
        bool capturing;
        const char* error;  // what the error names
    };
    const Case cases[] = {
        {"replaced by a sleeper", "echo $$ >$1; exec sleep 1000", true, "/bin/bash did not end within 300 ms"},
        {"waiting for a sleeper it started", "sleep 1000 & echo $$ $! >$1; wait", true,
         "/bin/bash did not end within 300 ms"},
        // It ends at once, but what it left behind holds its output open.
        {"gone, its child holding the pipes", "sleep 1000 & echo $$ $! >$1; exit 0", true,
         "/bin/bash left its output open for more than 300 ms"},
        {"not captured", "sleep 1000 & echo $$ $! >$1; wait", false, "/bin/bash did not end within 300 ms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PosixProcessRunner runner;
        const std::string pids = env.path(std::string("pids-") + std::to_string(&c - cases));
        const std::vector<std::string> arguments{"-c", c.script, "bash", pids};
        const auto began = Clock::now();
        auto result = c.capturing ? runner.runCapturingOutput("/bin/bash", arguments, limit)
                                  : runner.run("/bin/bash", arguments, limit);
        EXPECT_LT(Clock::now() - began, limit + slack);
        EXPECT_TRUE(result.started);
        EXPECT_EQ(result.exitCode, -1);
        EXPECT_NE(result.error.find(c.error), std::string::npos) << result.error;
        const auto written = pidsIn(pids);
        ASSERT_FALSE(written.empty());
        EXPECT_FALSE(exists(written[0])) << "the child was not reaped";
        for (size_t i = 1; i < written.size(); ++i) EXPECT_TRUE(ended(written[i])) << written[i];
    }
}

// Within the limit nothing changes: the exit status and all of the output.
TEST(ProcessLimitTest, ChildWithinItsLimitEndsAsItWould) {
    PosixProcessRunner runner;
    auto result = runner.runCapturingOutput("/bin/bash", {"-c", "head -c 200000 /dev/zero | tr '\\0' x; exit 4"}, 30s);
    EXPECT_TRUE(result.started);
    EXPECT_EQ(result.exitCode, 4);
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.standardOutput, std::string(200000, 'x'));
}

}  // namespace
}  // namespace vlx::platform
