/*
 * Drives start at login through the settings manager against a temporary config folder, and checks
 * what ends up on disk and in the recorded log. The files it looks at are the desktop entry in the
 * autostart folder and, when that folder is unusable, a symlink in the older autostart-scripts
 * list. The fixture builds a manager for any bundle path. Tests read the written entry back, take
 * out its Exec value and turn it into a program path with programOf. The last test runs a table of
 * leftover states through repairStartAtLogin and checks the entry, the stored choice and the log
 * for each.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "doubles/RecordingLogger.h"
#include "doubles/StaticLocalizer.h"
#include "implementations/SystemSettingsManager.h"
#include "platform/session/AppDirectoryBundle.h"
#include "platform/session/AutostartScriptsLoginItems.h"
#include "platform/files/JsonFileUserDefaults.h"
#include "platform/session/XdgAutostartLoginItems.h"
#include "settings/VlxSettings.h"
#include "support/Command.h"
#include "support/TempEnv.h"

namespace vlx {
namespace {

namespace fs = std::filesystem;

class StartAtLoginTest : public ::testing::Test {
protected:
    // Each manager gets its own bundle object for the given path and a forwarding state starting
    // at DISABLED, and takes the fixture's logger as it is at the time of the call.
    std::shared_ptr<SystemSettingsManager> managerFor(const std::string& bundlePath) {
        SystemSettingsManager::PlatformParts parts;
        parts.appBundle = std::make_shared<platform::AppDirectoryBundle>(bundlePath);
        parts.forwardingState = std::make_shared<SharedForwardingState>(SystemTrafficForwarding::DISABLED);
        return std::make_shared<SystemSettingsManager>(logger, std::make_shared<test::StaticLocalizer>(), nullptr,
                                                       std::move(parts));
    }

    test::TempEnv env;
    std::shared_ptr<test::RecordingLogger> logger = std::make_shared<test::RecordingLogger>();
    // Every bundle location writes to this one path, so a later setStartup overwrites the entry an
    // earlier one wrote.
    std::string entry = env.path("config/autostart/vantrel.desktop");
};

TEST_F(StartAtLoginTest, EntryForTheInstalledApplicationPassesDesktopFileValidate) {
    // The folder names hold spaces, quotes, a dollar sign, backticks, a percent sign, a backslash
    // and a non-ASCII letter, characters the desktop entry format treats specially.
    for (const std::string folder : {"Applications", "My Apps", "it's \"odd\" $HOME `x` 100% \\ ü"}) {
        SCOPED_TRACE(folder);
        const std::string bundle = env.path(folder + "/vantrel.app");
        auto manager = managerFor(bundle);
        manager->setStartup(true);
        ASSERT_TRUE(fs::exists(entry));
        // desktop-file-validate must exit with 0; on failure its output is printed together with
        // the entry.
        auto validation = test::runCommand({"desktop-file-validate", entry});
        EXPECT_EQ(validation.exitCode, 0) << validation.output << test::readFile(entry);
        std::string content = test::readFile(entry);
        auto exec = content.find("\nExec=");
        ASSERT_NE(exec, std::string::npos);
        // "\nExec=" is six characters, so the value starts six past the match and runs to the next
        // line end; for "\nExec=/a b\n" found at 0, the next newline is at 10 and the length is 10
        // - 0 - 6 = 4, giving "/a b".
        auto value = content.substr(exec + 6, content.find('\n', exec + 1) - exec - 6);
        // Parsing the written value back must give exactly the bundle's program, so any quoting
        // written into the entry reads back unchanged.
        EXPECT_EQ(platform::XdgAutostartLoginItems::programOf(value), bundle + "/Contents/bin/vantrel");
    }
    // No failure may have been logged for any of the three folders.
    EXPECT_TRUE(logger->messages().empty());
}

TEST_F(StartAtLoginTest, AnInstallWithALauncherBesideTheBundleStartsThroughIt) {
    // The launcher outlives an update of the bundle and puts the kept build back when the
    // update was cut short; an entry of an older install for the bundle's program goes.
    const std::string bundle = env.path("Applications/vantrel.app");
    const std::string launcher = env.path("Applications/vantrel-launcher");
    auto manager = managerFor(bundle);
    manager->setStartup(true);
    // The launcher appears beside the bundle only after the first entry was written, so that entry
    // still names the bundle's program and is kept as the older one.
    test::writeFile(launcher, "#!/bin/bash\n");
    // The launcher is made executable for its owner.
    fs::permissions(launcher, fs::perms::owner_all);
    const std::string olderEntry = test::readFile(entry);
    ASSERT_NE(olderEntry.find("/Contents/bin/vantrel"), std::string::npos);

    // Switching on again, now that the launcher is present, rewrites the entry to run the
    // launcher.
    manager->setStartup(true);
    const std::string content = test::readFile(entry);
    auto exec = content.find("\nExec=");
    ASSERT_NE(exec, std::string::npos);
    EXPECT_EQ(platform::XdgAutostartLoginItems::programOf(
                  content.substr(exec + 6, content.find('\n', exec + 1) - exec - 6)),
              launcher);

    // Putting the older entry back checks that switching off also removes an entry naming the
    // bundle's program instead of the launcher.
    test::writeFile(entry, olderEntry);
    manager->setStartup(false);
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_TRUE(logger->messages().empty());
}

TEST_F(StartAtLoginTest, SwitchingOffRemovesOnlyOurEntry) {
    const std::string neighbour = env.path("config/autostart/other.desktop");
    test::writeFile(neighbour, "[Desktop Entry]\nType=Application\nName=Other\nExec=/usr/bin/other\n");
    auto manager = managerFor(env.path("Applications/vantrel.app"));
    manager->setStartup(true);
    manager->setStartup(false);
    EXPECT_FALSE(fs::exists(entry));
    // The neighbour's entry must be byte for byte what was written.
    EXPECT_EQ(test::readFile(neighbour), "[Desktop Entry]\nType=Application\nName=Other\nExec=/usr/bin/other\n");
    EXPECT_TRUE(logger->messages().empty());
}

TEST_F(StartAtLoginTest, AnUnusableAutostartFolderFallsBackToTheLoginScriptsList) {
    // A regular file where the autostart folder belongs makes writing the entry fail with "Not a
    // directory".
    test::writeFile(env.path("config/autostart"), "a file where the folder should be");
    const std::string bundle = env.path("Applications/vantrel.app");
    auto manager = managerFor(bundle);
    manager->setStartup(true);
    EXPECT_EQ(logger->messages(), std::vector<std::string>{"Failed to update autostart: Not a directory"});
    // The fallback is a symlink in autostart-scripts whose target is the bundle's program.
    const std::string link = env.path("config/autostart-scripts/vantrel");
    ASSERT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), bundle + "/Contents/bin/vantrel");

    manager->setStartup(false);
    // Switching off tries the autostart folder again and logs the same failure a second time.
    EXPECT_EQ(logger->count("Failed to update autostart: "), 2u);
    // symlink_status looks at the link itself, so a link whose target does not exist would still
    // count; the link must be gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

// The program an entry runs, "" without one.
std::string programOfEntry(const std::string& entry) {
    const std::string content = test::readFile(entry);
    const auto exec = content.find("\nExec=");
    if (exec == std::string::npos) return "";
    const auto value = content.substr(exec + 6, content.find('\n', exec + 1) - exec - 6);
    // An Exec value that programOf cannot parse becomes "<unreadable>", which no case expects, so
    // it fails the comparison instead of matching "".
    return platform::XdgAutostartLoginItems::programOf(value).value_or("<unreadable>");
}

TEST_F(StartAtLoginTest, StartUpBringsTheEntryInLineWithTheStoredChoice) {
    const std::string installed = env.path("Applications/vantrel.app");
    const std::string program = installed + "/Contents/bin/vantrel";
    const std::string neighbour = env.path("config/autostart/other.desktop");
    // Each case gives the stored choice, the leftovers to create before the repair, and the
    // program, choice and log lines expected afterwards.
    struct Case {
        const char* name;
        bool choice;
        std::function<void()> before;  // what the last run, or an uninstall, left
        std::string runs;              // the program the entry runs afterwards, "" for none
        bool choiceAfter;
        std::vector<std::string> log;
    } cases[] = {
        {"uninstalled and installed again", true, [] {}, program, true, {}},
        {"moved since", true, [&] { managerFor(env.path("Old/vantrel.app"))->setStartup(true); }, program, true, {}},
        {"switched off, entry of ours left", false, [&] { managerFor(installed)->setStartup(true); }, "", false, {}},
        {"switched off, no entry", false, [] {}, "", false, {}},
        // An earlier run could only write the older list, a later one the entry.
        {"switched off, link of ours in the older list left",
         false,
         [&] {
             managerFor(installed)->setStartup(true);
             ASSERT_FALSE(platform::AutostartScriptsLoginItems().add(program));
         },
         "",
         false,
         {}},
        // Neither the entry nor the older list can be written: the switch must not show on.
        {"nothing can start it",
         true,
         [&] {
             // The folder is removed first because the loop has just written the neighbour's entry
             // into it.
             fs::remove_all(env.path("config/autostart"));
             test::writeFile(env.path("config/autostart"), "a file where the folder should be");
             test::writeFile(env.path("config/autostart-scripts"), "a file where the folder should be");
         },
         "",
         false,
         {"Failed to update autostart: Not a directory", "Start at login could not be set up; it is switched off"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with neither list present and only the neighbour's entry in a fresh
        // autostart folder.
        fs::remove_all(env.path("config/autostart"));
        fs::remove_all(env.path("config/autostart-scripts"));
        test::writeFile(neighbour, "[Desktop Entry]\nType=Application\nName=Other\nExec=/usr/bin/other\n");
        c.before();
        // The logger is replaced after before() has run, so managers built there log into the old
        // one and only the repair's lines are compared.
        logger = std::make_shared<test::RecordingLogger>();
        // The stored choice lives in a JSON file under the temporary config folder and is set
        // before the repair reads it.
        VlxSettings settings(
            std::make_shared<platform::JsonFileUserDefaults>(env.path("config/vantrel/defaults.json")));
        settings.setAutostart(c.choice);

        managerFor(installed)->repairStartAtLogin(settings);
        EXPECT_EQ(programOfEntry(entry), c.runs);
        EXPECT_EQ(settings.autostart(), c.choiceAfter);
        // When the choice ends up off, no link of ours may remain in the older list either.
        if (!c.choiceAfter) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(env.path("config/autostart-scripts/vantrel"))));
        }
        EXPECT_EQ(logger->messages(), c.log);
        // The last case leaves a file where the autostart folder belongs, so the neighbour is
        // checked only where the folder still exists.
        if (fs::is_directory(env.path("config/autostart"))) {
            EXPECT_EQ(test::readFile(neighbour),
                      "[Desktop Entry]\nType=Application\nName=Other\nExec=/usr/bin/other\n");
        }
    }
}

}  // namespace
}  // namespace vlx
