#include <gtest/gtest.h>

#include <string>

#include <sys/resource.h>

#include "proxy/OpenFileLimit.h"

namespace vlx {
namespace {

TEST(OpenFileLimit, RaisesTheSoftLimitToTheHardOneAndLogsTheFigure) {
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    if (before.rlim_max == RLIM_INFINITY || before.rlim_max < 512) GTEST_SKIP() << "no finite hard limit to raise to";
    // A desktop session's usual soft limit, below the hard one.
    rlimit lowered = before;
    lowered.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);

    const std::string line = OpenFileLimit::raiseToHard();
    // Already at the hard limit: the same figure, nothing to raise.
    const std::string again = OpenFileLimit::raiseToHard();
    rlimit after{};
    ::getrlimit(RLIMIT_NOFILE, &after);
    ::setrlimit(RLIMIT_NOFILE, &before);

    EXPECT_EQ(after.rlim_cur, before.rlim_max);
    EXPECT_EQ(line, "Open-file limit: " + std::to_string(before.rlim_max));
    EXPECT_EQ(again, line);
}

}  // namespace
}  // namespace vlx
