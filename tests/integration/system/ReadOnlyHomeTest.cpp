/*
 * Checks how the logger and the desktop proxy preferences react when the user's folders sit on a
 * read-only file system. Each test mounts an empty read-only tmpfs in its own mount namespace, and
 * is skipped when that cannot be done. The logger test captures stderr around twenty messages and
 * expects a single line naming the read-only error. The preferences test collects reports through
 * a callback and expects the lock to fail with one report that gives the lock file's full path and
 * the system's text for EROFS.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/mount.h>

#include "core/FileLogger.h"
#include "implementations/DefaultFileManager.h"
#include "platform/desktopproxy/DesktopProxyPreferences.h"
#include "platform/desktopproxy/GnomeProxyPreferences.h"
#include "support/MountNamespace.h"
#include "support/TempEnv.h"

namespace vlx {
namespace {

namespace fs = std::filesystem;

TEST(ReadOnlyHome, TheLogThatCannotBeWrittenIsSaidOnceInOneClearLine) {
    // A home on a read-only file system: every message would otherwise print its own
    // failure, with the error's domain and code.
    test::TempEnv env;
    const std::string data = env.path("data");
    fs::create_directories(data);
    std::string reason;
    // The mount is made only inside a private mount namespace, so the rest of the system does not
    // see the read-only tmpfs; without one the test is skipped.
    if (!test::enterOwnMountNamespace(reason)) GTEST_SKIP() << reason;
    if (::mount("tmpfs", data.c_str(), "tmpfs", MS_RDONLY, "size=64k") != 0) {
        GTEST_SKIP() << "cannot mount a read-only file system here: " << std::strerror(errno);
    }
    testing::internal::CaptureStderr();
    {
        FileLogger logger(std::make_shared<DefaultFileManager>());
        for (int i = 0; i < 20; ++i) logger.logMessage("line " + std::to_string(i));
    }
    const std::string said = testing::internal::GetCapturedStderr();
    ::umount2(data.c_str(), MNT_DETACH);
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find("Read-only file system"), std::string::npos) << said;
    EXPECT_EQ(said.find("Error Domain"), std::string::npos) << said;
}

TEST(ReadOnlyHome, ASettingsFolderThatBlocksTheSwitchIsNamedInTheLog) {
    // The desktop's proxy settings are changed under a lock in vantrel's settings folder;
    // read-only, it blocks the switch, and the log says so and why.
    test::TempEnv env;
    const std::string config = env.path("config");
    fs::create_directories(config);
    std::string reason;
    if (!test::enterOwnMountNamespace(reason)) GTEST_SKIP() << reason;
    if (::mount("tmpfs", config.c_str(), "tmpfs", MS_RDONLY, "size=64k") != 0) {
        GTEST_SKIP() << "cannot mount a read-only file system here: " << std::strerror(errno);
    }
    std::vector<std::string> reports;
    {
        std::vector<platform::DesktopProxyPreferences::Part> parts;
        parts.push_back({"GNOME", "gnome", std::make_unique<platform::GnomeProxyPreferences>(), true});
        // Every report line the preferences object produces is appended to the vector, so its size
        // below is the number of reports.
        platform::DesktopProxyPreferences preferences(std::move(parts),
                                                      [&](const std::string& line) { reports.push_back(line); });
        // The inner scope destroys the preferences object before the tmpfs is detached.
        EXPECT_FALSE(preferences.lock(true));
    }
    ::umount2(config.c_str(), MNT_DETACH);
    ASSERT_EQ(reports.size(), 1u) << ::testing::PrintToString(reports);
    // The expected text joins the mounted folder's path, the lock file name and strerror(EROFS),
    // so it matches whatever wording the C library uses.
    EXPECT_EQ(reports[0], "Failed to lock the GNOME proxy settings: " + config +
                              "/vantrel/network-preferences.lock: " + std::strerror(EROFS));
}

}  // namespace
}  // namespace vlx
