/*
 * Tests the cleanup of update work folders in the user's temporary directory. removeStale deletes
 * only real directories named with UpdateWorkFolders::prefix followed by six letters or digits,
 * with mode 0700 and owned by the current user. It skips files, symlinks, other names and folders
 * that a PrivateTempFolder still holds. A separate test shows that removeAllHeld deletes the held
 * folders at exit but leaves released ones.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/files/XdgPaths.h"
#include "support/TempEnv.h"
#include "support/UpdateArchives.h"
#include "update/PrivateTempFolder.h"
#include "update/UpdateWorkFolders.h"

namespace vlx {
namespace {

namespace fs = std::filesystem;

TEST(UpdateWorkFolders, RemovesOnlyThisUsersStaleFoldersNamedAsItNamesThem) {
    test::TempEnv env;
    const std::string tmp = platform::XdgPaths::tempDir();
    // The mode is applied after the partial download is written, so each folder ends with exactly
    // the permissions it is given.
    auto folder = [&](const std::string& name, mode_t mode) {
        const std::string path = tmp + "/" + name;
        fs::create_directories(path);
        test::writeFile(path + "/vlx-update-12.zip", "partial");
        ::chmod(path.c_str(), mode);
        return path;
    };
    folder("vlx-update-a1B2c3", 0700);  // left by a run that ended during a download
    folder("vlx-update-Zz9Yy8", 0700);
    folder("vlx-update-open55", 0755);   // not made private: not ours
    folder("vlx-update-toolong", 0700);  // not an mkdtemp name
    folder("vlx-update-x_y-z!", 0700);
    folder("other-a1B2c3", 0700);
    test::writeFile(tmp + "/vlx-update-file01", "a file of that name");
    const std::string target = folder("elsewhere", 0700);
    fs::create_directory_symlink(target, tmp + "/vlx-update-link01");
    // This folder fits every rule for removal but is held by a live PrivateTempFolder, so it must
    // survive.
    PrivateTempFolder inUse{std::string(UpdateWorkFolders::prefix)};
    test::writeFile(inUse.path() + "/vlx-update-13.zip", "downloading");
    // Only root can give a folder to another owner, so the foreign-owner case runs only as root;
    // uid and gid 65534 serve as an unrelated account.
    const bool root = ::geteuid() == 0;
    if (root) {
        const std::string foreign = folder("vlx-update-nobody", 0700);
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    }

    // Only the two 0700 folders with six-character names qualify: a1B2c3 and Zz9Yy8.
    EXPECT_EQ(UpdateWorkFolders::removeStale(tmp), 2u);

    std::vector<std::string> expected = {
        "elsewhere",         "other-a1B2c3",       "vlx-update-file01", "vlx-update-link01",
        "vlx-update-open55", "vlx-update-toolong", "vlx-update-x_y-z!", fs::path(inUse.path()).filename().string()};
    if (root) expected.push_back("vlx-update-nobody");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(test::folderEntries(tmp), expected);
    // The symlink's name fits the pattern, but its target's partial zip must remain.
    EXPECT_TRUE(fs::exists(target + "/vlx-update-12.zip")) << "a link's target is never followed";
}

TEST(UpdateWorkFolders, EndingTheApplicationRemovesTheFoldersStillHeld) {
    test::TempEnv env;
    auto downloading = std::make_unique<PrivateTempFolder>(std::string(UpdateWorkFolders::prefix));
    PrivateTempFolder installed{std::string(UpdateWorkFolders::prefix)};
    // After release the folder is no longer held, so removeAllHeld leaves it in place.
    installed.release();  // handed to the updater script
    test::writeFile(downloading->path() + "/vlx-update-12.zip", "partial");

    PrivateTempFolder::removeAllHeld();

    EXPECT_FALSE(fs::exists(downloading->path()));
    EXPECT_TRUE(fs::exists(installed.path()));
    EXPECT_FALSE(PrivateTempFolder::isHeld(downloading->path()));
    // The destructor runs after its folder is gone and no longer held, which must be harmless.
    downloading.reset();  // the worker unwinding later finds nothing to do
    // Nothing owns the released folder any more, so the test deletes it itself.
    fs::remove_all(installed.path());
}

}  // namespace
}  // namespace vlx
