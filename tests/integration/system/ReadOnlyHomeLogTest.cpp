/*
 * Checks that a logger whose data folder cannot be written says so in one line rather than once
 * for each message. The test enters its own mount namespace and mounts an empty read-only tmpfs
 * over the temporary data folder. It then logs twenty lines with stderr captured, detaches the
 * mount and inspects what was printed. Where the namespace or the mount is not available, the test
 * is skipped rather than failed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include <sys/mount.h>

#include "core/FileLogger.h"
#include "implementations/DefaultFileManager.h"
#include "support/MountNamespace.h"
#include "support/TempEnv.h"

namespace vlx {
namespace {

namespace fs = std::filesystem;

TEST(ReadOnlyHomeLog, SaysOnceInOneClearLineThatNothingIsLogged) {
    // A home on a read-only file system: every message would otherwise print its own
    // failure, with the error's domain and code.
    test::TempEnv env;
    const std::string data = env.path("data");
    fs::create_directories(data);
    std::string reason;
    if (!test::enterOwnMountNamespace(reason)) GTEST_SKIP() << reason;
    if (::mount("tmpfs", data.c_str(), "tmpfs", MS_RDONLY, "size=64k") != 0) {
        GTEST_SKIP() << "cannot mount a read-only file system here: " << std::strerror(errno);
    }
    testing::internal::CaptureStderr();
    {
        // The logger lives in its own scope so it is destroyed before the capture stops, and
        // anything it prints then is counted too.
        FileLogger logger(std::make_shared<DefaultFileManager>());
        for (int i = 0; i < 20; ++i) logger.logMessage("line " + std::to_string(i));
    }
    const std::string said = testing::internal::GetCapturedStderr();
    ::umount2(data.c_str(), MNT_DETACH);
    // One newline in all the output means one line for twenty messages.
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find("Read-only file system"), std::string::npos) << said;
    EXPECT_EQ(said.find("Error Domain"), std::string::npos) << said;
}

}  // namespace
}  // namespace vlx
