/*
 * Tests StartupProof, which writes a fixed-width pid-and-count record into a beat file beside a
 * lock, and a pid line into a proof file through record. Beating happens only when a regular file
 * already exists at the beat path. Each beat overwrites that file in place, so it keeps working
 * after the folder turns read-only or its file system fills. A first beat that fails leaves the
 * file empty, and stopBeating ends beating. beat returns an optional error that is empty on
 * success. The helpers beatIn and inodeOf read the result from outside.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files/AtomicFile.h"
#include "platform/session/StartupProof.h"
#include "support/FullFolder.h"
#include "support/TempEnv.h"
#include "support/UnprivilegedUser.h"
#include "support/UpdateArchives.h"

namespace vlx::platform {
namespace {

namespace fs = std::filesystem;

// The process id and count the beat file holds; {-1, -1} when it holds no record.
std::pair<long, long> beatIn(const std::string& path) {
    std::istringstream in(test::readFile(path));
    long pid = -1;
    long count = -1;
    // An empty or unparsable file fails the extraction, giving {-1, -1}.
    if (!(in >> pid >> count)) return {-1, -1};
    return {pid, count};
}

ino_t inodeOf(const std::string& path) {
    struct stat status {};
    // A failed stat gives 0, so an absent path compares equal before and after.
    return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

TEST(StartupProof, BeatsInPlaceAndOnlyIntoABeatFileMadeForIt) {
    struct Case {
        const char* name;
        std::function<void(const std::string& beatPath)> prepare;
        bool beats;
    } cases[] = {
        // A start outside a trial: nobody watches, so nothing is left behind.
        {"no beat file", [](const std::string&) {}, false},
        {"an empty beat file", [](const std::string& p) { test::writeFile(p, ""); }, true},
        {"a folder of that name", [](const std::string& p) { fs::create_directory(p); }, false},
        // Opening it to write would wait for a reader.
        {"a FIFO of that name", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempEnv env;
        // Only the folder is made; the lock file itself need not exist.
        const std::string lock = env.path("runtime/com.vantrel.app.lock");
        fs::create_directories(env.path("runtime"));
        const std::string beatPath = StartupProof::beatPathBesideLock(lock);
        c.prepare(beatPath);
        // symlink_status reports not_found for an absent path and does not follow links, so any
        // replacement would show up.
        const auto before = fs::symlink_status(beatPath).type();
        const ino_t inode = inodeOf(beatPath);

        StartupProof proof(lock);
        EXPECT_EQ(proof.beats(), c.beats);
        // When not beating, beat still reports no error, so a start outside a trial stays silent.
        EXPECT_FALSE(proof.beat(::getpid(), 0));
        const auto firstSize = c.beats ? fs::file_size(beatPath) : 0;
        EXPECT_FALSE(proof.beat(::getpid(), 1));
        // record writes "<pid>\n" to the proof file in every case, as checked below.
        ASSERT_TRUE(proof.record(::getpid()));

        EXPECT_EQ(fs::symlink_status(beatPath).type(), before) << "nothing made or replaced";
        // An unchanged inode shows the file was rewritten, not replaced by a new one.
        EXPECT_EQ(inodeOf(beatPath), inode);
        if (c.beats) {
            EXPECT_EQ(beatIn(beatPath), std::make_pair(long{::getpid()}, 1L));
            // Counts 0 and 1 give the same size, so the second record overwrote the first rather
            // than appending.
            EXPECT_EQ(fs::file_size(beatPath), firstSize) << "a record of fixed width, overwritten";
        }
        EXPECT_EQ(test::readFile(StartupProof::pathBesideLock(lock)), std::to_string(::getpid()) + "\n");
    }
}

// Fills folder's file system up to its last block again.
void fillUp(const std::string& folder) {
    // Opened without O_TRUNC, it then writes 512-byte blocks until write returns 0 or fails,
    // typically with ENOSPC.
    const int fd = ::open((folder + "/filler-2").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    char block[512] = {};
    while (::write(fd, block, sizeof block) > 0) {
    }
    ::close(fd);
}

TEST(StartupProof, KeepsBeatingWhenTheFolderTurnsReadOnlyOrFillsUpAfterTheProof) {
    test::TempEnv env;
    // The folder turns read-only: for a user who is not root, so the mode counts.
    {
        SCOPED_TRACE("read-only folder");
        const std::string folder = env.path("readonly");
        fs::create_directories(folder);
        const std::string lock = folder + "/com.vantrel.app.lock";
        const std::string beatPath = StartupProof::beatPathBesideLock(lock);
        test::writeFile(beatPath, "");
        // Root ignores mode bits, so the folder and beat file go to nobody, and the temporary root
        // becomes traversable by others so that nobody can reach them.
        if (::geteuid() == 0) {
            const passwd* nobody = ::getpwnam("nobody");
            if (!nobody) GTEST_SKIP() << "no user nobody to run as";
            ASSERT_EQ(::chown(folder.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
            ASSERT_EQ(::chown(beatPath.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
            fs::permissions(env.path(""), fs::perms::others_exec, fs::perm_options::add);
        }
        // The lambda's int comes back: 0, an errno value, or 100 when the probe was not refused.
        const int error = test::asUnprivilegedUser([&] {
            StartupProof proof(lock);
            if (auto failed = proof.beat(::getpid(), 0)) return failed.value();
            // 0500 leaves the owner read and search rights but no write.
            if (::chmod(folder.c_str(), 0500) != 0) return errno;
            // Read-only indeed: a file written whole, as the beat was before, is refused now.
            if (!AtomicFile::write(folder + "/probe", "x")) return 100;
            // This beat only rewrites the existing file, so it needs no write right on the folder.
            if (auto failed = proof.beat(::getpid(), 1)) return failed.value();
            return 0;
        });
        EXPECT_EQ(error, 0) << std::error_code(error, std::generic_category()).message();
        EXPECT_EQ(beatIn(beatPath).second, 1);
    }
    {
        SCOPED_TRACE("full file system");
        const std::string folder = env.path("full");
        test::FullFolder full(folder);
        // FullFolder mounts a small file system; without one the case is skipped.
        if (!full.available()) GTEST_SKIP() << "cannot mount a small file system here: " << full.reason();
        // Room for one block only: the beat file's first record takes it.
        ASSERT_EQ(
            ::truncate((folder + "/filler").c_str(), static_cast<off_t>(fs::file_size(folder + "/filler") - 4096)), 0);
        const std::string lock = folder + "/com.vantrel.app.lock";
        const std::string beatPath = StartupProof::beatPathBesideLock(lock);
        test::writeFile(beatPath, "");
        StartupProof proof(lock);
        // This first record takes the single block left free.
        ASSERT_FALSE(proof.beat(::getpid(), 0));
        fillUp(folder);
        EXPECT_EQ(AtomicFile::write(folder + "/probe", "x"), std::errc::no_space_on_device) << "full indeed";
        // Later records reuse the block already allocated, so a full device does not stop them.
        for (int count = 1; count <= 3; ++count) EXPECT_FALSE(proof.beat(::getpid(), count));
        EXPECT_EQ(beatIn(beatPath), std::make_pair(long{::getpid()}, 3L));
    }
}

TEST(StartupProof, ABeatThatCannotBeWrittenLeavesTheBeatFileEmpty) {
    test::TempEnv env;
    const std::string folder = env.path("full");
    test::FullFolder full(folder);
    if (!full.available()) GTEST_SKIP() << "cannot mount a small file system here: " << full.reason();
    // Made empty for the build, but not a block left for its first record.
    const std::string lock = folder + "/com.vantrel.app.lock";
    const std::string beatPath = StartupProof::beatPathBesideLock(lock);
    // No block is left for data, so the first record cannot be written.
    test::writeFile(beatPath, "");
    StartupProof proof(lock);
    ASSERT_TRUE(proof.beats());
    EXPECT_EQ(proof.beat(::getpid(), 0), std::errc::no_space_on_device);

    // stopBeating reports no error; afterwards beats() is false and beat succeeds without writing.
    EXPECT_FALSE(proof.stopBeating());
    EXPECT_FALSE(proof.beats());
    EXPECT_FALSE(proof.beat(::getpid(), 1));
    EXPECT_TRUE(fs::is_regular_file(beatPath));
    // The failed write leaves the file in place and empty, never with a partial record.
    EXPECT_EQ(fs::file_size(beatPath), 0u);
}

}  // namespace
}  // namespace vlx::platform
