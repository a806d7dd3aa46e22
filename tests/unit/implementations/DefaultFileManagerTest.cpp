/*
 * Checks the default file manager inside a temporary environment: where its folders lie, basic
 * file operations and how they fail, and the age-based cleanup of the cache and logs folders.
 * TempEnv supplies the base folders; the paths expected here place the application folder at
 * data/vantrel and the cache at cache/vantrel beneath it. setModifiedDaysAgo backdates entries so
 * cleanOldFiles can be checked without waiting. Cleanup output is expected to name entries only,
 * never full paths, and to omit entries it failed to remove.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>

#include "core/Error.h"
#include "implementations/DefaultFileManager.h"
#include "support/TempEnv.h"

namespace vlx {
namespace {

namespace fs = std::filesystem;

void setModifiedDaysAgo(const std::string& path, double days) {
    timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    // Access and modification times both become now minus days × 86400 seconds; a fractional
    // result is truncated to whole seconds.
    times[0].tv_sec -= static_cast<time_t>(days * 86400);
    times[1] = times[0];
    // AT_SYMLINK_NOFOLLOW changes a symbolic link itself rather than its target.
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

TEST(DefaultFileManager, PathsLieInsideTheApplicationFolder) {
    test::TempEnv env;
    testing::internal::CaptureStdout();
    DefaultFileManager files;
    std::string out = testing::internal::GetCapturedStdout();
    std::string app = env.path("data/vantrel");
    // The first manager creates the folder and prints its path once; a second manager finds it
    // present and prints nothing.
    EXPECT_EQ(out, "Created app directory at: " + app + "\n");
    EXPECT_EQ(files.providePath("logs/vantrel.log"), app + "/logs/vantrel.log");
    // An empty relative path gives the application folder itself, with no trailing slash.
    EXPECT_EQ(files.providePath(""), app);
    EXPECT_EQ(files.getAppSupportDirectory(), app);
    EXPECT_EQ(files.getLogsDirectory(), app + "/logs");
    EXPECT_TRUE(fs::is_directory(app + "/logs"));
    EXPECT_EQ(files.getCacheDirectory(), env.path("cache/vantrel"));

    testing::internal::CaptureStdout();
    DefaultFileManager again;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(DefaultFileManager, FileOperations) {
    test::TempEnv env;
    DefaultFileManager files;
    std::string dir = files.providePath("a/b");
    files.ensureDirectoryExists(dir);
    files.writeFile("content", dir + "/f.txt");
    EXPECT_TRUE(files.fileExists(dir + "/f.txt"));
    EXPECT_EQ(files.readFile(dir + "/f.txt"), "content");
    EXPECT_EQ(files.listFiles(dir), std::vector<std::string>{"f.txt"});
    // deleteFile removes a folder with all its content; deleting a missing path is no error, while
    // reading or listing one throws VlxException.
    files.deleteFile(files.providePath("a"));
    EXPECT_FALSE(files.fileExists(dir));
    EXPECT_NO_THROW(files.deleteFile(files.providePath("missing")));
    EXPECT_THROW(files.readFile(files.providePath("missing")), VlxException);
    EXPECT_THROW(files.listFiles(files.providePath("missing")), VlxException);
}

TEST(DefaultFileManager, CleanOldFilesRemovesOnlyEntriesOlderThanTheCutOff) {
    test::TempEnv env;
    DefaultFileManager files;
    std::string cache = files.getCacheDirectory();
    std::string logs = files.getLogsDirectory();
    test::writeFile(cache + "/old.bin", "x");
    test::writeFile(cache + "/recent.bin", "x");
    test::writeFile(logs + "/old.log", "x");
    fs::create_directories(cache + "/olddir/inner");
    test::writeFile(cache + "/olddir/inner/new.txt", "x");
    setModifiedDaysAgo(cache + "/old.bin", 8);
    setModifiedDaysAgo(cache + "/recent.bin", 1);
    setModifiedDaysAgo(logs + "/old.log", 8);
    // Set after inner was created, since creating it changed olddir's own modification time.
    setModifiedDaysAgo(cache + "/olddir", 9);

    testing::internal::CaptureStdout();
    // With a 7-day cutoff the 8- and 9-day entries go and the 1-day file stays; olddir is judged
    // by its own time although it holds a fresh file.
    files.cleanOldFiles(7);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(fs::exists(cache + "/old.bin"));
    EXPECT_FALSE(fs::exists(logs + "/old.log"));
    EXPECT_FALSE(fs::exists(cache + "/olddir"));  // removed whole, content not looked at
    EXPECT_TRUE(fs::exists(cache + "/recent.bin"));
    EXPECT_NE(out.find("Removed old file: old.bin\n"), std::string::npos) << out;
    EXPECT_EQ(out.find(cache), std::string::npos) << "names, not paths";

    // A zero-day cutoff removes even the 1-day-old file.
    files.cleanOldFiles(0);
    EXPECT_FALSE(fs::exists(cache + "/recent.bin"));
}

TEST(DefaultFileManager, FailedRemovalIsNotReported) {
    if (geteuid() == 0) GTEST_SKIP() << "root may remove anything";
    test::TempEnv env;
    DefaultFileManager files;
    std::string cache = files.getCacheDirectory();
    fs::create_directories(cache + "/locked");
    test::writeFile(cache + "/locked/f", "x");
    setModifiedDaysAgo(cache + "/locked", 10);
    // Mode 0500 lets the owner read and enter the folder but not remove its entries, so removing
    // locked fails.
    chmod((cache + "/locked").c_str(), 0500);
    testing::internal::CaptureStdout();
    files.cleanOldFiles(7);
    std::string out = testing::internal::GetCapturedStdout();
    // Write permission comes back so the folder's content can be removed later.
    chmod((cache + "/locked").c_str(), 0700);
    EXPECT_EQ(out.find("Removed old file: locked"), std::string::npos);
}

}  // namespace
}  // namespace vlx
