/*
 * Checks how the start of unprivileged ports is read from a file: values from 0 to 65536 count as
 * written, a trailing newline is optional, and empty, non-numeric, negative, out-of-range (70000)
 * or missing files give the usual start.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/UnprivilegedPorts.h"
#include "support/TempEnv.h"

namespace vlx {
namespace {

TEST(UnprivilegedPorts, TheSystemsSettingCountsAndAnythingUnreadableMeansTheUsualStart) {
    test::TempEnv env;
    const std::pair<const char*, int> cases[] = {
        {"1024\n", 1024}, {"0\n", 0}, {"80", 80}, {"65536\n", 65536},
        {"", 1024},       {"many\n", 1024}, {"-1\n", 1024}, {"70000\n", 1024},
    };
    for (const auto& [content, start] : cases) {
        SCOPED_TRACE(content);
        test::writeFile(env.path("start"), content);
        EXPECT_EQ(UnprivilegedPorts::startFrom(env.path("start")), start);
    }
    EXPECT_EQ(UnprivilegedPorts::startFrom(env.path("missing")), UnprivilegedPorts::usualStart);
}

}  // namespace
}  // namespace vlx
