#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/AutostartScriptsLoginItems.h"
#include "platform/XdgAutostartLoginItems.h"
#include "support/ChildProcess.h"
#include "support/PrivateBusConfig.h"
#include "support/TempEnv.h"
#include "support/TlsTestSite.h"
#include "support/UpdateArchives.h"
#include "update/FileHash.h"

namespace vlx {
namespace {

namespace fs = std::filesystem;

const std::string installScript = std::string(VLX_SOURCE_DIR) + "/scripts/install.sh";
const std::string launchHelper = std::string(VLX_SOURCE_DIR) + "/tests/install/launch-installed.sh";

struct Outcome {
    int exitCode;
    std::string output;
};

// Every file, folder and link below root with what it holds, for comparing whole trees;
// the test's own "out" folder left aside.
std::map<std::string, std::string> treeOf(const std::string& root) {
    std::map<std::string, std::string> tree;
    if (!fs::exists(root)) return tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(entry.path(), root).string();
        if (name == "out" || name.starts_with("out/")) continue;
        if (entry.is_symlink())
            tree[name] = "link to " + fs::read_symlink(entry.path()).string();
        else if (entry.is_directory())
            tree[name] = "folder";
        else
            tree[name] = test::readFile(entry.path());
    }
    return tree;
}

// The value of key in a desktop entry, as written.
std::string entryValue(const std::string& entry, const std::string& key) {
    const std::string text = "\n" + test::readFile(entry);
    auto at = text.find("\n" + key + "=");
    if (at == std::string::npos) return "<missing>";
    at += key.size() + 2;
    return text.substr(at, text.find('\n', at) - at);
}

// A PNG's width and height from its header.
std::pair<unsigned, unsigned> pngSize(const std::string& path) {
    const std::string bytes = test::readFile(path);
    if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) return {0, 0};
    auto word = [&](size_t at) {
        unsigned value = 0;
        for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
        return value;
    };
    return {word(16), word(20)};
}

// A temporary HOME and XDG folders, the build's vantrel.app as the build to install, and
// the real install script.
class InstallScriptTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::string(VLX_APP_EXECUTABLE).empty()) GTEST_SKIP() << "the application is not part of this build";
        env.set("QT_QPA_PLATFORM", "offscreen");
    }

    // Points XDG_DATA_HOME at a folder of the test's root with this name.
    void useDataHome(const std::string& name) {
        dataHome = env.path(name);
        fs::create_directories(dataHome);
        env.set("XDG_DATA_HOME", dataHome);
    }

    std::string bundle() const { return dataHome + "/vantrel/vantrel.app"; }
    std::string executable() const { return bundle() + "/Contents/bin/vantrel"; }
    std::string launcher() const { return dataHome + "/applications/vantrel.desktop"; }
    std::string scalableIcon() const { return dataHome + "/icons/hicolor/scalable/apps/vantrel.svg"; }
    std::string pngIcon() const { return dataHome + "/icons/hicolor/256x256/apps/vantrel.png"; }

    // The install script's arguments for installing this build as it is.
    std::vector<std::string> installCommand(std::vector<std::string> extra = {}) const {
        std::vector<std::string> command = {"/bin/bash", installScript, "--no-build", "--build-dir", VLX_BINARY_DIR};
        command.insert(command.end(), extra.begin(), extra.end());
        return command;
    }
    std::vector<std::string> uninstallCommand(bool purge = false) const {
        std::vector<std::string> command = {"/bin/bash", installScript, "--uninstall"};
        if (purge) command.push_back("--purge");
        return command;
    }

    Outcome run(std::vector<std::string> command) {
        const std::string output = env.path("out/command-output.txt");
        fs::create_directories(env.path("out"));
        fs::remove(output);
        const std::string program = command.front();
        command.erase(command.begin());
        int code = test::ChildProcess::run(program, command, output);
        return {code, test::readFile(output)};
    }

    // Runs command on a private session bus in a network namespace of its own, so the
    // application's start-up update check cannot leave the machine.
    std::optional<Outcome> runInPrivateSession(const std::vector<std::string>& command) {
        std::vector<std::string> session = {"/usr/bin/unshare", "--net"};
        if (::getuid() != 0) session.push_back("--map-root-user");
        session.push_back("--");
        std::vector<std::string> probe = session;
        probe.push_back("/bin/true");
        if (run(probe).exitCode != 0) return std::nullopt;
        // A bus that starts none of the machine's services.
        session.insert(session.end(), {"/usr/bin/dbus-run-session",
                                       "--config-file=" + test::writePrivateBusConfig(env.path("bus")), "--"});
        session.insert(session.end(), command.begin(), command.end());
        return run(session);
    }

    test::TempEnv env;
    std::string dataHome = env.path("data");
};

TEST_F(InstallScriptTest, LauncherStartsTheInstalledApplicationWhichQuitsOnItsSignal) {
    // Folder names that the launcher's Exec must quote and escape. GLib checks that an
    // entry's program exists before it turns "%%" back into "%", so the last one is only
    // checked, not started.
    struct Case {
        std::string name;
        bool launch;
    } cases[] = {{"data", true}, {"My \"data\" $HOME `id` \\ it's ü", true}, {"100% sure", false}};
    for (const auto& [name, launch] : cases) {
        SCOPED_TRACE(name);
        useDataHome(name);
        auto install = run(installCommand());
        ASSERT_EQ(install.exitCode, 0) << install.output;

        EXPECT_EQ(test::readFile(bundle() + "/Contents/Info.json"),
                  test::readFile(std::string(VLX_BUILD_BUNDLE_DIR) + "/Contents/Info.json"));
        auto validation = run({"/usr/bin/desktop-file-validate", launcher()});
        EXPECT_EQ(validation.exitCode, 0) << validation.output << test::readFile(launcher());
        EXPECT_EQ(validation.output, "");
        EXPECT_EQ(platform::XdgAutostartLoginItems::programOf(entryValue(launcher(), "Exec")), executable());
        EXPECT_EQ(entryValue(launcher(), "Exec"), platform::XdgAutostartLoginItems::execValue(executable()));
        EXPECT_EQ(entryValue(launcher(), "Icon"), "vantrel");
        EXPECT_EQ(entryValue(launcher(), "Categories"), "Network;");
        EXPECT_EQ(entryValue(launcher(), "StartupNotify"), "false");
        EXPECT_EQ(test::readFile(scalableIcon()),
                  test::readFile(std::string(VLX_SOURCE_DIR) + "/resources/images/AppIcon.svg"));
        EXPECT_EQ(pngSize(pngIcon()), std::make_pair(256u, 256u));

        if (!launch) continue;
        auto launched = runInPrivateSession({"/bin/bash", launchHelper, launcher(), executable()});
        if (!launched) GTEST_SKIP() << "cannot make a network namespace for the application here";
        EXPECT_EQ(launched->exitCode, 0) << launched->output;
        EXPECT_NE(launched->output.find("quit "), std::string::npos) << launched->output;
    }
}

TEST_F(InstallScriptTest, InstallingAgainQuitsTheRunningCopyReplacesItAndStartsItAgain) {
    auto install = run(installCommand());
    ASSERT_EQ(install.exitCode, 0) << install.output;
    const auto installed = treeOf(dataHome);

    std::vector<std::string> command = {"/bin/bash", launchHelper, launcher(), executable()};
    auto again = installCommand();
    command.insert(command.end(), again.begin(), again.end());
    auto launched = runInPrivateSession(command);
    if (!launched) GTEST_SKIP() << "cannot make a network namespace for the application here";
    EXPECT_EQ(launched->exitCode, 0) << launched->output;
    EXPECT_NE(launched->output.find("asked the running vantrel (process "), std::string::npos) << launched->output;
    EXPECT_NE(launched->output.find("restarted "), std::string::npos) << launched->output;

    // The same files as after the first install, no copy staged or set aside; the
    // application added its log, settings and caches of its own.
    auto now = treeOf(dataHome);
    for (const auto& [name, content] : installed) {
        EXPECT_EQ(now.count(name), 1u) << name;
        if (now.count(name) && content != "folder") {
            EXPECT_TRUE(now[name] == content) << name << " changed";
        }
    }
    for (const auto& [name, content] : now) {
        EXPECT_TRUE(installed.count(name) || name.starts_with("vantrel/logs")) << name << " appeared";
    }
}

TEST_F(InstallScriptTest, UpdaterReplacesTheInstalledBundleInPlace) {
    auto install = run(installCommand());
    ASSERT_EQ(install.exitCode, 0) << install.output;
    // The update check runs from inside the installed bundle, as the application's does.
    const std::string driver = bundle() + "/Contents/bin/vlx_update_driver";
    fs::copy_file(VLX_UPDATE_DRIVER, driver);

    test::TlsTestSite site{{"updates.vantrel.net", "downloads.vantrel.net"}};
    const std::string source = env.path("source");
    test::writeBundle(source + "/vantrel.app", 12, test::markerExecutable(12));
    test::zipFolder(source, env.path("offer.zip"));
    const std::string archive = test::readFile(env.path("offer.zip"));
    site.server().on(
        "/getupdate",
        test::TestResponse::json(R"({"targetBuild":12,"downloadUrl":"https://downloads.vantrel.net/vlx-update-12.zip",)"
                                 R"("shasum":")" +
                                 FileHash::sha256(env.path("offer.zip")) + "\"}"));
    site.server().on("/vlx-update-12.zip", test::TestResponse::text(200, archive, "application/zip"));
    const std::string markers = env.path("markers");
    fs::create_directories(markers);
    env.set("VLX_TEST_MARKER_DIR", markers);

    std::vector<std::string> command = {driver};
    for (const auto& entry : site.connectTo()) command.insert(command.end(), {"--connect-to", entry});
    command.insert(command.end(), {"--ca", site.authority().certificatePath()});
    const std::string log = dataHome + "/vantrel/logs/vantrel.log";
    auto updated = run(command);
    EXPECT_EQ(updated.exitCode, 0) << updated.output << test::readFile(log);

    // The new build was started from the installed place, which now holds it.
    ASSERT_TRUE(test::waitForFile(markers + "/started-12")) << test::readFile(log);
    EXPECT_NE(test::readFile(log).find("Current app location: " + bundle()), std::string::npos) << test::readFile(log);
    EXPECT_NE(test::readFile(bundle() + "/Contents/Info.json").find("\"CFBundleVersion\":\"12\""), std::string::npos);
    EXPECT_EQ(test::readFile(executable()), test::markerExecutable(12));
    EXPECT_EQ(test::folderEntries(dataHome + "/vantrel"), (std::vector<std::string>{"logs", "vantrel.app"}));
    // The launcher runs the updated build without being written again.
    EXPECT_EQ(platform::XdgAutostartLoginItems::programOf(entryValue(launcher(), "Exec")), executable());
}

TEST_F(InstallScriptTest, UninstallRemovesWhatTheInstallAndStartAtLoginAddedAndNothingElse) {
    // What the user had before: settings, a log, other applications' launchers, icons and
    // start-at-login entries.
    test::writeFile(env.path("config/vantrel/defaults.json"), "{\"port\":40441}\n");
    test::writeFile(dataHome + "/vantrel/logs/vantrel.log", "an earlier run\n");
    test::writeFile(dataHome + "/applications/other.desktop",
                    "[Desktop Entry]\nType=Application\nName=Other\nExec=/usr/bin/other\n");
    test::writeFile(dataHome + "/icons/hicolor/256x256/apps/other.png", "not really a picture");
    test::writeFile(env.path("config/autostart/other.desktop"),
                    "[Desktop Entry]\nType=Application\nName=Other\nExec=/usr/bin/other\n");
    fs::create_directories(env.path("config/autostart-scripts"));
    fs::create_symlink("/usr/bin/other", env.path("config/autostart-scripts/other"));
    const auto before = treeOf(env.root());

    ASSERT_EQ(run(installCommand()).exitCode, 0);
    const auto once = treeOf(env.root());
    auto twice = run(installCommand());
    ASSERT_EQ(twice.exitCode, 0) << twice.output;
    EXPECT_TRUE(treeOf(env.root()) == once) << "installing again changed what was installed";

    // Start at login switched on in the installed application, both ways it knows.
    ASSERT_FALSE(platform::XdgAutostartLoginItems().add(executable()));
    ASSERT_FALSE(platform::AutostartScriptsLoginItems().add(executable()));
    auto uninstall = run(uninstallCommand());
    ASSERT_EQ(uninstall.exitCode, 0) << uninstall.output;
    auto after = treeOf(env.root());
    EXPECT_TRUE(after == before) << ::testing::PrintToString(after);

    // --purge takes the settings, the log and the cache too, and still nothing else.
    ASSERT_EQ(run(installCommand()).exitCode, 0);
    test::writeFile(env.path("cache/vantrel/cached"), "x");
    auto purge = run(uninstallCommand(true));
    ASSERT_EQ(purge.exitCode, 0) << purge.output;
    auto expected = before;
    std::erase_if(expected, [](const auto& item) {
        return item.first.starts_with("config/vantrel") || item.first.starts_with("data/vantrel");
    });
    EXPECT_TRUE(treeOf(env.root()) == expected) << ::testing::PrintToString(treeOf(env.root()));
}

TEST_F(InstallScriptTest, StartAtLoginEntryOfAnotherCopyStays) {
    // The entry a run from the build folder wrote is that copy's, not the installation's.
    ASSERT_FALSE(platform::XdgAutostartLoginItems().add(VLX_APP_EXECUTABLE));
    const std::string entry = env.path("config/autostart/vantrel.desktop");
    const std::string written = test::readFile(entry);
    ASSERT_EQ(run(installCommand()).exitCode, 0);
    auto uninstall = run(uninstallCommand());
    ASSERT_EQ(uninstall.exitCode, 0) << uninstall.output;
    EXPECT_EQ(test::readFile(entry), written);
}

TEST_F(InstallScriptTest, ExistingIconCacheIsRebuiltOnInstallAndUninstall) {
    // A cache made when another application's icon was installed.
    const std::string hicolor = dataHome + "/icons/hicolor";
    test::writeFile(hicolor + "/scalable/apps/other.svg",
                    test::readFile(std::string(VLX_SOURCE_DIR) + "/resources/images/AppIcon.svg"));
    ASSERT_EQ(run({"/usr/bin/gtk-update-icon-cache", "-q", "-f", "-t", hicolor}).exitCode, 0);
    const std::string cache = hicolor + "/icon-theme.cache";
    ASSERT_EQ(test::readFile(cache).find("vantrel"), std::string::npos);

    ASSERT_EQ(run(installCommand()).exitCode, 0);
    EXPECT_NE(test::readFile(cache).find("vantrel"), std::string::npos) << "a stale cache would hide the new icon";
    ASSERT_EQ(run(uninstallCommand()).exitCode, 0);
    EXPECT_TRUE(fs::exists(cache));
    EXPECT_EQ(test::readFile(cache).find("vantrel"), std::string::npos);
}

TEST_F(InstallScriptTest, RefusesWhatItCannotInstallAndChangesNothing) {
    struct Case {
        const char* name;
        std::vector<std::string> command;
        std::string says;
    } cases[] = {
        {"a build folder without the application",
         {"/bin/bash", installScript, "--no-build", "--build-dir", env.path("empty-build")},
         "no built application in "},
        {"a data folder the launcher cannot name", {}, "a launcher cannot run "},
        {"purge without uninstall", {"/bin/bash", installScript, "--purge"}, "--purge goes with --uninstall"},
    };
    fs::create_directories(env.path("empty-build"));
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.command.empty()) {
            useDataHome("tab\there");
            c.command = installCommand();
        }
        const auto before = treeOf(env.root());
        auto refused = run(c.command);
        EXPECT_NE(refused.exitCode, 0);
        EXPECT_NE(refused.output.find(c.says), std::string::npos) << refused.output;
        EXPECT_TRUE(treeOf(env.root()) == before) << c.name;
        useDataHome("data");
    }
}

}  // namespace
}  // namespace vlx
