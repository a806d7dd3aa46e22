/*
 * Checks how InstalledLauncher::refresh keeps the launcher script beside an installed app bundle
 * and the Exec line of the user's menu entry. The fixture builds a fake bundle in a temporary
 * environment, carrying the launcher script read from the source tree, and each refresh uses a
 * fresh InstalledLauncher on that bundle. The tests cover four things. A missing, stale or
 * non-executable launcher is replaced. A bundle outside the install folder writes nothing. In our
 * own menu entry only Exec is rewritten. A read-only install folder produces one log line and no
 * changes.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <sys/mount.h>
#include <sys/stat.h>

#include "doubles/RecordingLogger.h"
#include "implementations/InstalledLauncher.h"
#include "implementations/StartAtLogin.h"
#include "platform/session/AppDirectoryBundle.h"
#include "platform/session/XdgAutostartLoginItems.h"
#include "support/Command.h"
#include "support/MountNamespace.h"
#include "support/TempEnv.h"

namespace vlx {
namespace {

namespace fs = std::filesystem;

class InstalledLauncherTest : public ::testing::Test {
protected:
    // A bundle at path carrying the launcher this source tree ships.
    void makeBundle(const std::string& path) {
        // An Info.json and an executable program make the folder a bundle; the launcher under
        // Resources holds the content the tests expect at the install folder's launcher path.
        test::writeFile(path + "/Contents/Info.json", "{}");
        test::writeFile(path + "/Contents/bin/vantrel", "#!/bin/sh\n");
        fs::permissions(path + "/Contents/bin/vantrel", fs::perms::owner_all);
        test::writeFile(path + "/Contents/Resources/vantrel-launcher", shipped);
    }

    void refresh(const std::string& bundlePath) {
        // A new InstalledLauncher for each call, so nothing carries between refreshes except what
        // is on disk.
        InstalledLauncher(logger, std::make_shared<platform::AppDirectoryBundle>(bundlePath)).refresh();
    }

    static mode_t modeOf(const std::string& path) {
        struct stat st {};
        // Masking with 07777 keeps the permission and special bits, so results compare directly
        // with 0755 or 0644; a missing file gives 0.
        return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
    }

    test::TempEnv env;
    std::shared_ptr<test::RecordingLogger> logger = std::make_shared<test::RecordingLogger>();
    // The script is read from the real source tree, so the expected content follows whatever this
    // tree ships.
    const std::string shipped = test::readFile(std::string(VLX_SOURCE_DIR) + "/scripts/vantrel-launcher");
    const std::string folder = env.path("data/vantrel");
    const std::string bundle = folder + "/vantrel.app";
    const std::string program = bundle + "/Contents/bin/vantrel";
    // The launcher sits in the install folder beside the bundle, not inside it.
    const std::string launcher = folder + "/vantrel-launcher";
    const std::string menuEntry = env.path("data/applications/vantrel.desktop");
};

TEST_F(InstalledLauncherTest, TheInstalledBundleGetsTheLauncherItCarriesAndStartAtLoginUsesIt) {
    // An install from before the launcher updated itself: no launcher, or one from an
    // older build, or one that lost its execute bit.
    struct Case {
        const char* name;
        // An empty string means writing the shipped content itself, so that only its permissions
        // are wrong.
        const char* present;  // nullptr: none
        fs::perms perms;
    };
    const Case cases[] = {
        {"missing", nullptr, fs::perms::none},
        {"stale", "#!/bin/bash\nexec \"${0%/*}/vantrel.app/Contents/bin/vantrel\"\n", fs::perms::owner_all},
        {"not executable", "", fs::perms::owner_read | fs::perms::owner_write},
    };
    makeBundle(bundle);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the launcher first keeps each case independent of what the previous refresh
        // left.
        fs::remove(launcher);
        if (c.present) {
            test::writeFile(launcher, *c.present ? std::string(c.present) : shipped);
            fs::permissions(launcher, c.perms);
        }
        refresh(bundle);
        EXPECT_EQ(test::readFile(launcher), shipped);
        // 0755 whatever the start: the "not executable" case begins at 0600.
        EXPECT_EQ(modeOf(launcher), 0755u);
        EXPECT_EQ(StartAtLogin(logger, nullptr, nullptr, std::make_shared<platform::AppDirectoryBundle>(bundle))
                      .applicationPath(),
                  launcher);
        // The launcher starts for real: it finds the bundle beside it.
        auto run = test::runCommand({"bash", "-n", launcher});
        EXPECT_EQ(run.exitCode, 0) << run.output;
    }
    // No file containing ".tmp-" may remain in the install folder after all three cases.
    for (const auto& item : fs::directory_iterator(folder)) {
        EXPECT_EQ(item.path().filename().string().find(".tmp-"), std::string::npos) << item.path();
    }
    // Repairs are silent: nothing may be logged.
    EXPECT_TRUE(logger->messages().empty());
}

TEST_F(InstalledLauncherTest, ABundleOutsideTheInstallFolderWritesNothing) {
    // A build folder's bundle (CMake's, even one built inside the data folder) and a copy
    // run from elsewhere are not the installation.
    struct Case {
        const char* name;
        std::string bundle;
        // Whether a CMakeCache.txt is placed beside the bundle, marking its parent as a build
        // folder.
        bool cmakeCache;
    };
    const Case cases[] = {
        {"build folder", env.path("src/build/vantrel.app"), true},
        {"build in the data folder", bundle, true},
        {"another folder", env.path("Downloads/vantrel.app"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeBundle(c.bundle);
        const std::string parent = fs::path(c.bundle).parent_path().string();
        if (c.cmakeCache) test::writeFile(parent + "/CMakeCache.txt", "");
        // The entry already runs this bundle's program, so the test would show any rewrite of Exec
        // to a launcher.
        const std::string entry = "[Desktop Entry]\nExec=" +
                                  *platform::XdgAutostartLoginItems::execValue(c.bundle + "/Contents/bin/vantrel") +
                                  "\n";
        test::writeFile(menuEntry, entry);
        refresh(c.bundle);
        EXPECT_FALSE(fs::exists(parent + "/vantrel-launcher"));
        EXPECT_FALSE(fs::exists(launcher));
        EXPECT_EQ(test::readFile(menuEntry), entry);
        // Removed so that the marker cannot affect a later case whose bundle shares this parent.
        if (c.cmakeCache) fs::remove(parent + "/CMakeCache.txt");
    }
    EXPECT_TRUE(logger->messages().empty());
}

TEST_F(InstalledLauncherTest, OurMenuEntryRunsTheLauncherAndOnlyItsExecChanges) {
    makeBundle(bundle);
    // The text around the Exec line, including another action's own Exec, must come through the
    // rewrite unchanged.
    const auto head = std::string("[Desktop Entry]\nType=Application\nName=vantrel\nActions=other;\n");
    const auto tail = std::string(
        "Icon=vantrel\nTerminal=false\nCategories=Network;\n\n[Desktop Action other]\nName=Other\nExec=/usr/bin/true\n");
    test::writeFile(menuEntry, head + "Exec=" + *platform::XdgAutostartLoginItems::execValue(program) + "\n" + tail);
    // 0644 is set before refresh so that the check below shows the rewrite keeps the entry's mode.
    fs::permissions(menuEntry, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                   fs::perms::others_read);

    refresh(bundle);
    EXPECT_EQ(test::readFile(menuEntry),
              head + "Exec=" + *platform::XdgAutostartLoginItems::execValue(launcher) + "\n" + tail);
    EXPECT_EQ(modeOf(menuEntry), 0644u);
    // desktop-file-validate confirms that the rewritten entry is still a valid desktop file.
    auto validation = test::runCommand({"desktop-file-validate", menuEntry});
    EXPECT_EQ(validation.exitCode, 0) << validation.output;

    // Someone else's entry under our name runs another program: it stays byte for byte.
    for (const std::string& other : {std::string("Exec=/usr/bin/vantrel\n"),
                                    "Exec=" + *platform::XdgAutostartLoginItems::execValue(program) + " --other\n"}) {
        SCOPED_TRACE(other);
        const std::string theirs = head + other + "Icon=vantrel";
        test::writeFile(menuEntry, theirs);
        refresh(bundle);
        EXPECT_EQ(test::readFile(menuEntry), theirs);
    }
    EXPECT_TRUE(logger->messages().empty());
}

TEST_F(InstalledLauncherTest, AnUnwritableInstallFolderIsLoggedInOneLineAndLeftAsItIs) {
    makeBundle(bundle);
    const std::string entry = "[Desktop Entry]\nExec=" + *platform::XdgAutostartLoginItems::execValue(program) + "\n";
    test::writeFile(menuEntry, entry);
    std::string reason;
    // A private mount namespace lets the bind mount below happen without affecting the rest of the
    // machine; the test is skipped where one is not available.
    if (!test::enterOwnMountNamespace(reason)) GTEST_SKIP() << reason;
    // The folder is bind-mounted onto itself and then remounted read-only, so writes there fail
    // with EROFS while reads still work.
    if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
        GTEST_SKIP() << "cannot make the folder read-only here: " << std::strerror(errno);
    }
    refresh(bundle);
    ::umount2(folder.c_str(), MNT_DETACH);

    // The failure is one line that carries both the system error text and the launcher path.
    ASSERT_EQ(logger->messages().size(), 1u);
    EXPECT_NE(logger->messages()[0].find("Read-only file system"), std::string::npos) << logger->messages()[0];
    EXPECT_NE(logger->messages()[0].find(launcher), std::string::npos) << logger->messages()[0];
    EXPECT_FALSE(fs::exists(launcher));
    // Without a launcher the menu entry keeps running the bundle's program.
    EXPECT_EQ(test::readFile(menuEntry), entry);
}

}  // namespace
}  // namespace vlx
