/*
 * Checks Folders::create, which makes every missing folder of a path with the given mode and
 * leaves existing ones as they are. It returns an errno-based error_code.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include <sys/stat.h>

#include "platform/files/Folders.h"
#include "support/TempEnv.h"

namespace vlx::platform {
namespace {

mode_t permissionsOf(const std::string& path) {
    struct stat st {};
    // Keeps only the permission and special bits; 0 stands for a path that could not be stat-ed.
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class FoldersTest : public ::testing::Test {
protected:
    // A fixed umask of 022 makes the modes predictable whatever the runner's mask, since 0700 and
    // 0755 pass through it unchanged. TearDown restores the previous mask.
    void SetUp() override { previousMask_ = ::umask(022); }
    void TearDown() override { ::umask(previousMask_); }

    test::TempEnv env_;
    mode_t previousMask_ = 0;
};

TEST_F(FoldersTest, EveryMissingFolderGetsTheModeAndExistingOnesStayAsTheyAre) {
    ::mkdir(env_.path("shared").c_str(), 0755);
    ASSERT_FALSE(Folders::create(env_.path("shared/a/b/c"), 0700));
    EXPECT_EQ(permissionsOf(env_.path("shared")), 0755u);
    for (const char* made : {"shared/a", "shared/a/b", "shared/a/b/c"}) {
        EXPECT_EQ(permissionsOf(env_.path(made)), 0700u) << made;
    }
    // Asking again changes nothing and is no error.
    ::chmod(env_.path("shared/a").c_str(), 0750);
    EXPECT_FALSE(Folders::create(env_.path("shared/a/b/c"), 0700));
    EXPECT_EQ(permissionsOf(env_.path("shared/a")), 0750u);
}

TEST_F(FoldersTest, AFileInTheWayIsAnError) {
    test::writeFile(env_.path("file"), "x");
    // A regular file where a folder should be gives ENOTDIR.
    EXPECT_EQ(Folders::create(env_.path("file/below"), 0700).value(), ENOTDIR);
}

}  // namespace
}  // namespace vlx::platform
