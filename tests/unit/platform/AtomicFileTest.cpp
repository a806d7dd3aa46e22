#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/files/AtomicFile.h"
#include "support/TempEnv.h"
#include "support/UpdateArchives.h"

namespace vlx::platform {
namespace {

namespace fs = std::filesystem;

// Runs write as the unprivileged user "nobody" when this test runs as root (root may write
// into any folder), else in this process; the error number it ended with.
int writeAsUnprivilegedUser(const std::function<std::error_code()>& write) {
    if (::geteuid() != 0) return write().value();
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody) return -1;
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(255);
        ::_exit(write().value() & 0x7F);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(AtomicFile, ReplacesTheContentWholeWithTheGivenPermissions) {
    test::TempEnv env;
    const std::string path = env.path("folder/file");
    fs::create_directories(env.path("folder"));
    ASSERT_FALSE(AtomicFile::write(path, "a longer first content\n", 0644));
    EXPECT_FALSE(AtomicFile::write(path, "short", 0600));

    EXPECT_EQ(test::readFile(path), "short");
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(test::folderEntries(env.path("folder")), std::vector<std::string>{"file"});
}

TEST(AtomicFile, FailureLeavesTheOldFileAndNoTemporaryFile) {
    struct Case {
        const char* name;
        std::function<void(const std::string& folder)> prepare;
        std::string target;  // relative to the folder
        bool unprivileged;
        int error;
        std::vector<std::string> left;  // the folder's entries afterwards
    } cases[] = {
        {"target is a folder",
         [](const std::string& f) { fs::create_directory(f + "/taken"); },
         "taken",
         false,
         EISDIR,
         {"taken"}},
        {"folder missing", [](const std::string&) {}, "missing/file", false, ENOENT, {}},
        {"folder not writable",
         [](const std::string& f) {
             test::writeFile(f + "/file", "old");
             fs::permissions(f + "/file", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
             fs::permissions(f, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
         },
         "file",
         true,
         EACCES,
         {"file"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempEnv env;
        const std::string folder = env.path("folder");
        fs::create_directories(folder);
        // The unprivileged user may pass through the test's own folder.
        fs::permissions(fs::path(folder).parent_path(), fs::perms::others_exec, fs::perm_options::add);
        c.prepare(folder);
        const std::string target = folder + "/" + c.target;
        auto write = [&] { return AtomicFile::write(target, "new"); };

        const int error = c.unprivileged ? writeAsUnprivilegedUser(write) : write().value();

        EXPECT_EQ(error, c.error) << std::error_code(error, std::generic_category()).message();
        EXPECT_EQ(test::folderEntries(folder), c.left);
        if (c.unprivileged) {
            EXPECT_EQ(test::readFile(target), "old");
        }
    }
}

}  // namespace
}  // namespace vlx::platform
