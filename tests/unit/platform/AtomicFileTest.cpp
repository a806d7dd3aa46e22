/*
 * Exercises AtomicFile, which replaces a file by writing a temporary sibling named
 * file.tmp-<pid>-<six characters>. After a failure it reports, the old file stays and no stray
 * temporary is left. Results are std::error_code values, false on success, compared as errno
 * numbers. Forked writers show the temporary a killed process leaves behind. removeAbandoned
 * clears such leftovers only when the process named in them no longer exists and nobody holds a
 * lock on the file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include <csignal>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/files/AtomicFile.h"
#include "platform/files/FileDescriptor.h"
#include "support/TempEnv.h"
#include "support/UnprivilegedUser.h"
#include "support/UpdateArchives.h"

namespace vlx::platform {
namespace {

namespace fs = std::filesystem;

TEST(AtomicFile, ReplacesTheContentWholeWithTheGivenPermissions) {
    test::TempEnv env;
    const std::string path = env.path("folder/file");
    fs::create_directories(env.path("folder"));
    ASSERT_FALSE(AtomicFile::write(path, "a longer first content\n", 0644));
    EXPECT_FALSE(AtomicFile::write(path, "short", 0600));

    EXPECT_EQ(test::readFile(path), "short");
    // The second write's mode 0600 replaces the 0644 of the first, so permissions come from the
    // call, not from the file being replaced.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // Only the target remains: the temporary was renamed over it rather than left beside it.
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
             // The old file is read-only and the folder is writable only by its owner. The
             // unprivileged user therefore cannot create the temporary there, gets EACCES, and
             // "old" stays in place.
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

        // asUnprivilegedUser runs the write under another identity and passes back its errno
        // number; value() turns the error_code into that number for the comparison.
        const int error = c.unprivileged ? test::asUnprivilegedUser([&] { return write().value(); }) : write().value();

        EXPECT_EQ(error, c.error) << std::error_code(error, std::generic_category()).message();
        EXPECT_EQ(test::folderEntries(folder), c.left);
        if (c.unprivileged) {
            EXPECT_EQ(test::readFile(target), "old");
        }
    }
}

// The temporary files of a write to path that are there now.
std::vector<std::string> temporaries(const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& name : test::folderEntries(folder)) {
        // Matches by prefix only, so any pid and suffix count, valid names or not.
        if (name.starts_with("file.tmp-")) found.push_back(name);
    }
    return found;
}

TEST(AtomicFile, AWriterKilledOnTheWayLeavesATemporaryFileRemovedOnlyOnceItIsGone) {
    test::TempEnv env;
    const std::string folder = env.path("folder");
    const std::string path = folder + "/file";
    fs::create_directories(folder);
    // 8 << 20 is 8,388,608 bytes, large enough that each write keeps its temporary around long
    // enough to be caught.
    const std::string content(8 << 20, 'x');
    // A writer that writes again and again, stopped while its temporary file is there.
    pid_t writer = -1;
    std::vector<std::string> left;
    // The child may rename its temporary between the check and the stop, so up to 50 tries are
    // made until a stopped writer is caught with one present.
    for (int attempt = 0; attempt < 50 && left.empty(); ++attempt) {
        writer = ::fork();
        if (writer == 0) {
            // The child never leaves this loop, so it never runs the rest of the test; only the
            // parent's signals end it.
            for (;;) (void)AtomicFile::write(path, content);
        }
        // Bounded by the writer itself: should it end, there is nothing to wait for.
        while (temporaries(folder).empty() && ::waitpid(writer, nullptr, WNOHANG) == 0) {
        }
        ::kill(writer, SIGSTOP);
        // Read again after SIGSTOP, since the temporary seen before the stop may already have been
        // renamed.
        left = temporaries(folder);
        if (left.empty()) {
            ::kill(writer, SIGKILL);
            ::waitpid(writer, nullptr, 0);
        }
    }
    ASSERT_EQ(left.size(), 1u);
    // Only the pid part is checked exactly; the last six characters are taken from the name
    // itself, so they are whatever the write chose.
    EXPECT_EQ(left[0], "file.tmp-" + std::to_string(writer) + "-" + left[0].substr(left[0].size() - 6));

    // Stopped, not gone: its file stays.
    EXPECT_TRUE(AtomicFile::removeAbandoned(path).empty());
    EXPECT_EQ(temporaries(folder), left);

    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
    // Once the writer is killed and reaped, its pid names no process, so the leftover is removed
    // and its name returned.
    EXPECT_EQ(AtomicFile::removeAbandoned(path), left);
    EXPECT_TRUE(temporaries(folder).empty());
}

TEST(AtomicFile, RemovesOnlyTemporaryFilesOfThePathWhoseWriterIsGone) {
    test::TempEnv env;
    const std::string folder = env.path("folder");
    fs::create_directories(folder);
    // A process that has ended: its number names nobody now.
    const pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ::waitpid(ended, nullptr, 0);
    const std::string gone = std::to_string(ended);
    const std::string living = std::to_string(::getpid());
    struct Case {
        std::string name;
        bool removed;
    } cases[] = {
        {"file.tmp-" + gone + "-a1B2c3", true},
        {"file.tmp-" + living + "-a1B2c3", false},  // its writer is at work
        {"file.tmp-" + gone + "-locked", false},    // held by a writer in another view of process ids
        {"file.tmp-" + gone + "-abc", false},       // not a name a write makes
        {"file.tmp-x" + gone + "-a1B2c3", false},
        {"file.tmp--a1B2c3", false},
        {"file.a1B2c3", false},
        {"file.lock", false},
        {"file.corrupt-20260101T000000", false},
        {"other.tmp-" + gone + "-a1B2c3", false},
        {"file", false},
    };
    for (const auto& c : cases) test::writeFile(folder + "/" + c.name, "content");
    // An exclusive flock on the "-locked" leftover must keep it, even though its pid has ended.
    FileDescriptor held(::open((folder + "/file.tmp-" + gone + "-locked").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
    // A link named like a leftover is not followed, nor removed.
    fs::create_symlink(folder + "/file", folder + "/file.tmp-" + gone + "-l1nk00");

    // Of all the names, only the regular file with an ended pid, a six-character suffix and no
    // lock is removed; the returned list names just that one.
    EXPECT_EQ(AtomicFile::removeAbandoned(folder + "/file"), std::vector<std::string>{"file.tmp-" + gone + "-a1B2c3"});
    for (const auto& c : cases) {
        EXPECT_EQ(fs::exists(folder + "/" + c.name), !c.removed) << c.name;
    }
    EXPECT_TRUE(fs::is_symlink(folder + "/file.tmp-" + gone + "-l1nk00"));
}

}  // namespace
}  // namespace vlx::platform
