/*
 * Checks AutostartScriptsLoginItems, which registers a program to start at login as a symlink in
 * the autostart-scripts folder under the test environment's config home, and removes such links
 * again. add and remove return std::error_code, false on success.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/session/AutostartScriptsLoginItems.h"
#include "support/TempEnv.h"

namespace vlx::platform {
namespace {

namespace fs = std::filesystem;

TEST(AutostartScriptsLoginItems, AddingTwiceKeepsOneLinkToTheProgram) {
    test::TempEnv env;
    AutostartScriptsLoginItems items;
    const std::string program = env.path("apps/vantrel.app/Contents/bin/vantrel");
    // The second add finds the existing link and adds none; the link is named after the program's
    // file name.
    ASSERT_FALSE(items.add(program));
    ASSERT_FALSE(items.add(program));
    std::vector<fs::path> entries(fs::directory_iterator(env.path("config/autostart-scripts")), {});
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(fs::read_symlink(entries[0]), program);
    EXPECT_EQ(entries[0].filename(), "vantrel");
}

TEST(AutostartScriptsLoginItems, RemovalTakesTheFirstLinkToTheProgramOnly) {
    test::TempEnv env;
    AutostartScriptsLoginItems items;
    const std::string program = env.path("apps/vantrel.app/Contents/bin/vantrel");
    test::writeFile(program, "#!/bin/sh\n");
    const std::string folder = items.folder();
    fs::create_directories(folder);
    fs::create_symlink("/usr/bin/other-tool", folder + "/a-other");
    // A relative target is resolved from the folder, so this link also counts as one to the
    // program.
    fs::create_symlink("../../apps/vantrel.app/Contents/bin/vantrel", folder + "/b-relative");  // resolves to program
    fs::create_symlink(program, folder + "/c-absolute");
    test::writeFile(folder + "/d-script.sh", "#!/bin/sh\n");

    ASSERT_FALSE(items.remove(program));
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder + "/b-relative")));
    EXPECT_TRUE(fs::exists(fs::symlink_status(folder + "/c-absolute")));
    EXPECT_TRUE(fs::exists(fs::symlink_status(folder + "/a-other")));
    EXPECT_TRUE(fs::exists(folder + "/d-script.sh"));

    // The second remove takes c-absolute. With no link left, the third reports
    // no_such_file_or_directory, and the other entries are never touched.
    ASSERT_FALSE(items.remove(program));
    EXPECT_EQ(items.remove(program), std::make_error_code(std::errc::no_such_file_or_directory));
    EXPECT_TRUE(fs::exists(fs::symlink_status(folder + "/a-other")));
}

}  // namespace
}  // namespace vlx::platform
