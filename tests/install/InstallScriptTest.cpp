#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "app/shell/GraphicalSession.h"
#include "app/shell/XcbDisplayProbe.h"
#include "platform/session/AutostartScriptsLoginItems.h"
#include "platform/session/XdgAutostartLoginItems.h"
#include "support/ChildProcess.h"
#include "support/LoopbackServer.h"
#include "support/PrivateBusConfig.h"
#include "support/TempEnv.h"
#include "support/TlsTestSite.h"
#include "support/UpdateArchives.h"
#include "update/FileHash.h"

namespace vlx {
namespace {

namespace fs = std::filesystem;

// Both paths come from the source tree named by VLX_SOURCE_DIR; launch-installed.sh is the helper
// that the launch tests run inside a private session.
const std::string installScript = std::string(VLX_SOURCE_DIR) + "/scripts/install.sh";
const std::string launchHelper = std::string(VLX_SOURCE_DIR) + "/tests/install/launch-installed.sh";

// What run returns: the child's exit status and everything it printed, read back from the output
// file.
struct Outcome {
    int exitCode;
    std::string output;
};

// Every file, folder and link below root with what it holds, for comparing whole trees;
// the test's own "out" folder left aside.
std::map<std::string, std::string> treeOf(const std::string& root) {
    std::map<std::string, std::string> tree;
    // A missing root gives an empty map, so a tree that was never made compares equal to an empty
    // one.
    if (!fs::exists(root)) return tree;
    // recursive_directory_iterator does not descend into linked folders by default, so a link to a
    // folder is recorded once, as a link.
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(entry.path(), root).string();
        // out holds run's output file, which changes with every command, so it and everything
        // under it stay out of comparisons.
        if (name == "out" || name.starts_with("out/")) continue;
        // The link test comes first because is_directory follows links: a link to a folder would
        // otherwise read as "folder" and lose its target.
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
    // A newline is put in front so that a key on the first line matches the same
    // newline-key-equals search as any other; the first match wins.
    const std::string text = "\n" + test::readFile(entry);
    auto at = text.find("\n" + key + "=");
    // "<missing>" keeps a missing key apart from a key whose value is empty.
    if (at == std::string::npos) return "<missing>";
    // Skips the newline, the key and the equals sign: for "Icon" the position moves 6 places, to
    // the value's first character.
    at += key.size() + 2;
    // When the value ends the text without a newline, find gives npos and substr clamps the
    // length, returning the rest of the text.
    return text.substr(at, text.find('\n', at) - at);
}

// A PNG's width and height from its header.
std::pair<unsigned, unsigned> pngSize(const std::string& path) {
    const std::string bytes = test::readFile(path);
    // Fewer than 24 bytes cannot hold both sizes, and without "PNG" at offset 1 it is not a PNG;
    // both give {0, 0}, which the size check then rejects.
    if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) return {0, 0};
    // Reads four bytes from at as a big-endian number: 00 00 01 00 gives 256.
    auto word = [&](size_t at) {
        unsigned value = 0;
        for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
        return value;
    };
    // Width and height are the first fields of the header chunk that follows the 8-byte signature
    // and that chunk's length and type, so they sit at offsets 16 and 20.
    return {word(16), word(20)};
}

// A temporary HOME and XDG folders, the build's vantrel.app as the build to install, and
// the real install script.
class InstallScriptTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Without the application in this build there is nothing to install, so every test whose
        // SetUp runs this one is skipped.
        if (std::string(VLX_APP_EXECUTABLE).empty()) GTEST_SKIP() << "the application is not part of this build";
        // The offscreen platform needs no display, so a copy started by a test has a session the
        // script accepts; tests that want no session call useSession.
        env.set("QT_QPA_PLATFORM", "offscreen");
    }

    // The session the script runs in: QT_QPA_PLATFORM, DISPLAY and WAYLAND_DISPLAY, each
    // unset when "".
    void useSession(const char* platform, const char* display, const char* wayland) {
        // Each of the three variables is set or unset on its own; an empty value unsets it rather
        // than setting it to "".
        for (const auto& [name, value] : {std::pair{"QT_QPA_PLATFORM", platform}, std::pair{"DISPLAY", display},
                                          std::pair{"WAYLAND_DISPLAY", wayland}}) {
            if (*value) env.set(name, value); else env.unset(name);
        }
    }

    // Points XDG_DATA_HOME at a folder of the test's root with this name.
    void useDataHome(const std::string& name) {
        // Changes what bundle, executable, launcher and the icon paths return, so it must come
        // before the install it is meant for.
        dataHome = env.path(name);
        fs::create_directories(dataHome);
        env.set("XDG_DATA_HOME", dataHome);
    }

    // Every installed path is derived from dataHome, the folder XDG_DATA_HOME points at.
    std::string bundle() const { return dataHome + "/vantrel/vantrel.app"; }
    std::string executable() const { return bundle() + "/Contents/bin/vantrel"; }
    std::string launcher() const { return dataHome + "/applications/vantrel.desktop"; }
    // What the launcher and start at login run: it outlives the bundle's updates.
    std::string launcherEntry() const { return dataHome + "/vantrel/vantrel-launcher"; }
    std::string scalableIcon() const { return dataHome + "/icons/hicolor/scalable/apps/vantrel.svg"; }
    std::string pngIcon() const { return dataHome + "/icons/hicolor/256x256/apps/vantrel.png"; }

    // The install script's arguments for installing this build as it is.
    std::vector<std::string> installCommand(std::vector<std::string> extra = {}) const {
        // --no-build with --build-dir VLX_BINARY_DIR installs what this build already made,
        // without building.
        std::vector<std::string> command = {"/bin/bash", installScript, "--no-build", "--build-dir", VLX_BINARY_DIR};
        command.insert(command.end(), extra.begin(), extra.end());
        return command;
    }
    // purge adds --purge, which the script accepts only together with --uninstall.
    std::vector<std::string> uninstallCommand(bool purge = false) const {
        std::vector<std::string> command = {"/bin/bash", installScript, "--uninstall"};
        if (purge) command.push_back("--purge");
        return command;
    }

    Outcome run(std::vector<std::string> command) {
        const std::string output = env.path("out/command-output.txt");
        fs::create_directories(env.path("out"));
        // The file is removed first so that what is read back is this command's output alone.
        fs::remove(output);
        // The first element is the program and the rest are its arguments.
        const std::string program = command.front();
        command.erase(command.begin());
        // The child's output goes to that file, which is read back once the child has ended.
        int code = test::ChildProcess::run(program, command, output);
        return {code, test::readFile(output)};
    }

    // Runs command on a private session bus in a network namespace of its own, so the
    // application's start-up update check cannot leave the machine.
    std::optional<Outcome> runInPrivateSession(const std::vector<std::string>& command) {
        // unshare --net gives the command a network namespace of its own, with no route out.
        std::vector<std::string> session = {"/usr/bin/unshare", "--net"};
        // A user who is not root needs a user namespace, mapped to root inside it, to make the
        // network namespace.
        if (::getuid() != 0) session.push_back("--map-root-user");
        session.push_back("--");
        // The same prefix is tried on /bin/true first: if namespaces cannot be made here,
        // std::nullopt tells the caller to skip instead of failing.
        std::vector<std::string> probe = session;
        probe.push_back("/bin/true");
        if (run(probe).exitCode != 0) return std::nullopt;
        // A bus that starts none of the machine's services.
        session.insert(session.end(), {"/usr/bin/dbus-run-session",
                                       "--config-file=" + test::writePrivateBusConfig(env.path("bus")), "--"});
        // The command follows dbus-run-session, whose config is written under the test's bus
        // folder, so its session bus is separate from any the machine runs.
        session.insert(session.end(), command.begin(), command.end());
        return run(session);
    }

    // Where a copy run from a build tree lives: bash under the application's name.
    std::string elsewhere() const { return env.path("elsewhere/vantrel.app/Contents/bin/vantrel"); }
    // Such a copy holding the single-instance lock at lock; once it holds it, its process id
    // is in the file.
    std::unique_ptr<test::ChildProcess> holdLockFromElsewhere(const std::string& lock) {
        // bash is copied to a path ending in vantrel.app/Contents/bin/vantrel outside dataHome, so
        // the process's program reads as a vantrel run from a build tree.
        const std::string program = elsewhere();
        fs::create_directories(fs::path(program).parent_path());
        fs::copy_file("/bin/bash", program, fs::copy_options::overwrite_existing);
        // The script opens the lock for appending on descriptor 9, waits for flock on it, writes
        // its own process id into it and then loops until it is killed.
        auto holder = std::make_unique<test::ChildProcess>(
            program, std::vector<std::string>{"-c", "exec 9>>\"$1\"; flock 9; printf %s $$ >\"$1\"; "
                                                    "while :; do sleep 0.1; done",
                                              "holder", lock});
        // Waits up to 250 times 20 ms, five seconds, until the lock holds the child's id; the
        // caller's ASSERT then catches a holder that never got there.
        for (int i = 0; i < 250 && test::readFile(lock) != std::to_string(holder->pid()); ++i) ::usleep(20000);
        return holder;
    }

    test::TempEnv env;
    // env is declared first, so it exists before this initializer calls env.path; dataHome is the
    // data folder until useDataHome changes it.
    std::string dataHome = env.path("data");
};

// For each data folder name, the install must write a launcher that desktop-file-validate accepts,
// whose Exec runs the launcher script, plus both icons; where the name can be started, the
// launcher must start the installed application, which then quits on its signal.
TEST_F(InstallScriptTest, LauncherStartsTheInstalledApplicationWhichQuitsOnItsSignal) {
    // Folder names that the launcher's Exec must quote and escape. GLib checks that an
    // entry's program exists before it turns "%%" back into "%", so the last one is only
    // checked, not started.
    struct Case {
        std::string name;
        bool launch;
    } cases[] = {{"data", true}, {"My \"data\" $HOME `id` \\ it's ü", true}, {"100% sure", false}};
    // Each case installs into a data folder of its own name, so the cases do not see each other's
    // files.
    for (const auto& [name, launch] : cases) {
        SCOPED_TRACE(name);
        useDataHome(name);
        auto install = run(installCommand());
        ASSERT_EQ(install.exitCode, 0) << install.output;

        // The installed bundle carries the build's Info.json unchanged.
        EXPECT_EQ(test::readFile(bundle() + "/Contents/Info.json"),
                  test::readFile(std::string(VLX_BUILD_BUNDLE_DIR) + "/Contents/Info.json"));
        auto validation = run({"/usr/bin/desktop-file-validate", launcher()});
        EXPECT_EQ(validation.exitCode, 0) << validation.output << test::readFile(launcher());
        // Empty output means the validator printed no warnings either.
        EXPECT_EQ(validation.output, "");
        // Exec is read back as XdgAutostartLoginItems parses it and must equal what execValue
        // writes for the same program, so the launcher and the start-at-login entry quote alike.
        EXPECT_EQ(platform::XdgAutostartLoginItems::programOf(entryValue(launcher(), "Exec")), launcherEntry());
        EXPECT_EQ(entryValue(launcher(), "Exec"), platform::XdgAutostartLoginItems::execValue(launcherEntry()));
        // The launcher script is installed as a copy of scripts/vantrel-launcher.
        EXPECT_EQ(test::readFile(launcherEntry()), test::readFile(std::string(VLX_SOURCE_DIR) + "/scripts/vantrel-launcher"));
        EXPECT_EQ(entryValue(launcher(), "Icon"), "vantrel");
        EXPECT_EQ(entryValue(launcher(), "Categories"), "Network;");
        EXPECT_EQ(entryValue(launcher(), "StartupNotify"), "false");
        EXPECT_EQ(test::readFile(scalableIcon()),
                  test::readFile(std::string(VLX_SOURCE_DIR) + "/resources/images/AppIcon.svg"));
        // The PNG icon must really be 256 by 256, as its folder name says.
        EXPECT_EQ(pngSize(pngIcon()), std::make_pair(256u, 256u));

        // The "100% sure" case is only written and validated, since GLib would not start it.
        if (!launch) continue;
        // The helper is given the launcher and the program; its output must say the application
        // quit.
        auto launched = runInPrivateSession({"/bin/bash", launchHelper, launcher(), executable()});
        // GTEST_SKIP ends the whole test, so any cases after this one are not run either.
        if (!launched) GTEST_SKIP() << "cannot make a network namespace for the application here";
        EXPECT_EQ(launched->exitCode, 0) << launched->output;
        EXPECT_NE(launched->output.find("quit "), std::string::npos) << launched->output;
    }
}

TEST_F(InstallScriptTest, InstalledExecutableIsStrippedAndTheBuildKeepsItsDebugInformation) {
    auto install = run(installCommand());
    ASSERT_EQ(install.exitCode, 0) << install.output;
    // readelf -S lists the section headers and -W keeps each of them on one line.
    auto sections = [&](const std::string& file) { return run({"/usr/bin/readelf", "-S", "-W", file}).output; };
    const std::string installed = sections(executable());
    // Requiring .text first keeps an empty or failed readelf output from passing the absence
    // checks below.
    ASSERT_NE(installed.find(".text"), std::string::npos) << installed;
    EXPECT_EQ(installed.find(".debug_"), std::string::npos) << installed;
    EXPECT_EQ(installed.find(".symtab"), std::string::npos) << installed;
    // Once stripped, the installed executable must be smaller than the build's own.
    EXPECT_LT(fs::file_size(executable()), fs::file_size(VLX_APP_EXECUTABLE));
    // The build's executable must keep its symbol table, so the install strips a copy and not the
    // original.
    EXPECT_NE(sections(VLX_APP_EXECUTABLE).find(".symtab"), std::string::npos) << "the build's own copy was stripped";
}

TEST_F(InstallScriptTest, StartReturnsWithTheApplicationRunningInASessionOfItsOwn) {
    // The helper gets --detached and the program, followed by the install command with --start,
    // which it runs inside the private session.
    std::vector<std::string> command = {"/bin/bash", launchHelper, "--detached", executable()};
    auto install = installCommand({"--start"});
    command.insert(command.end(), install.begin(), install.end());
    auto launched = runInPrivateSession(command);
    if (!launched) GTEST_SKIP() << "cannot make a network namespace for the application here";
    EXPECT_EQ(launched->exitCode, 0) << launched->output;
    EXPECT_NE(launched->output.find("detached "), std::string::npos) << launched->output;
    // Where it is, how to open its settings and how to stop it.
    // The stop hint names this copy's own process, the one that holds the lock.
    const auto detached = launched->output.find("detached ");
    ASSERT_NE(detached, std::string::npos) << launched->output;
    // The pid is the text after "detached " (9 characters) up to the end of its line: "detached
    // 4242" followed by a newline gives "4242".
    const std::string pid = launched->output.substr(detached + 9, launched->output.find('\n', detached) - detached - 9);
    const std::vector<std::string> messages = {"installed in " + bundle() + " and running (process " + pid + ")",
                                               "a second start opens the settings",
                                               "To stop:  Exit in its tray menu, or run: kill " + pid + "\n",
                                               "--uninstall"};
    for (const auto& says : messages) {
        EXPECT_NE(launched->output.find(says), std::string::npos) << says << "\n" << launched->output;
    }
    // The stop hint names one process, never a pattern that could match other copies.
    EXPECT_EQ(launched->output.find("pkill"), std::string::npos) << launched->output;
}

TEST_F(InstallScriptTest, WithoutAGraphicalSessionItInstallsAndSaysItDidNotStart) {
    // As over SSH or on a text console: no display, and no Qt platform chosen that needs
    // none; or a platform chosen whose display is not there, which the application would
    // refuse to start without.
    struct Case {
        const char* platform;  // QT_QPA_PLATFORM; "" for none
        const char* display;   // DISPLAY; "" for none
        const char* wayland;   // WAYLAND_DISPLAY; "" for none
        std::string why;
    } cases[] = {
        {"", "", "", "(neither DISPLAY nor WAYLAND_DISPLAY is set)"},
        {"xcb", "", "wayland-0", "for QT_QPA_PLATFORM=\"xcb\" (xcb needs DISPLAY, wayland needs WAYLAND_DISPLAY)"},
        {"wayland", ":0", "", "for QT_QPA_PLATFORM=\"wayland\" (xcb needs DISPLAY, wayland needs WAYLAND_DISPLAY)"},
        {"wayland-egl:opt;xcb", "", "", "for QT_QPA_PLATFORM=\"wayland-egl:opt;xcb\" (xcb needs DISPLAY"},
        {";", ":0", "wayland-0", "for QT_QPA_PLATFORM=\";\" (xcb needs DISPLAY"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.platform) + " " + c.display + " " + c.wayland);
        useSession(c.platform, c.display, c.wayland);
        // --start asks for the application to be started after installing; without a session the
        // install must still succeed.
        auto install = run(installCommand({"--start"}));
        EXPECT_EQ(install.exitCode, 0) << install.output;
        EXPECT_TRUE(fs::exists(executable()));
        for (const std::string& says : {"was not started: there is no graphical session here\n" + c.why,
                                       std::string("application menu"), std::string("Start at login is off.\n")}) {
            EXPECT_NE(install.output.find(says), std::string::npos) << says << "\n" << install.output;
        }
        // "is starting" would mean the script tried a start anyway.
        EXPECT_EQ(install.output.find("is starting"), std::string::npos) << install.output;
        // A started copy would hold its lock file in the runtime folder; its absence shows that
        // nothing was started.
        EXPECT_FALSE(fs::exists(env.path("runtime/com.vantrel.app.lock"))) << "something was started";
    }
}

// The built executable, run directly without a usable session, must exit 1 with exactly one line;
// the last case has DISPLAY set but chooses Wayland while WAYLAND_DISPLAY is unset.
TEST_F(InstallScriptTest, StartedByHandWithoutADisplayItSaysWhyAndEndsInOrder) {
    struct Case {
        const char* platform;  // QT_QPA_PLATFORM; "" for none
        const char* display;   // DISPLAY; "" for none
        std::string says;
    } cases[] = {
        {"", "", "no graphical session (neither DISPLAY nor WAYLAND_DISPLAY is set)"},
        {"xcb", "", "no graphical session for QT_QPA_PLATFORM=\"xcb\" (xcb needs DISPLAY, wayland needs WAYLAND_DISPLAY)"},
        {"wayland;xcb", "", "no graphical session for QT_QPA_PLATFORM=\"wayland;xcb\" (xcb needs DISPLAY, wayland needs WAYLAND_DISPLAY)"},
        {"wayland", ":99", "no graphical session for QT_QPA_PLATFORM=\"wayland\" (xcb needs DISPLAY, wayland needs WAYLAND_DISPLAY)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.platform) + " " + c.display);
        if (*c.platform) env.set("QT_QPA_PLATFORM", c.platform); else env.unset("QT_QPA_PLATFORM");
        if (*c.display) env.set("DISPLAY", c.display); else env.unset("DISPLAY");
        auto started = run({VLX_APP_EXECUTABLE});
        EXPECT_EQ(started.exitCode, 1) << started.output;
        EXPECT_EQ(started.output, "vantrel: " + c.says +
                                      ": start vantrel from the desktop's application menu after logging in\n");
        EXPECT_FALSE(fs::exists(env.path("runtime/com.vantrel.app.lock")));
    }
}

TEST_F(InstallScriptTest, InstallBringsStartAtLoginInLineWithTheStoredChoice) {
    // What the application writes for the installed copy when the choice is on: the
    // launcher beside the bundle.
    ASSERT_FALSE(platform::XdgAutostartLoginItems(env.path("expected")).add(launcherEntry()));
    const std::string expected = test::readFile(env.path("expected/vantrel.desktop"));
    // entry and link are the two kinds of start-at-login item; settings is where the stored choice
    // is read from.
    const std::string entry = env.path("config/autostart/vantrel.desktop");
    const std::string link = env.path("config/autostart-scripts/vantrel");
    const std::string settings = env.path("config/vantrel/defaults.json");
    // VLX_Autostart counts as on when it is true, "yes" or 1, and as off when it is false or 0.0;
    // with no settings file it counts as off.
    struct Case {
        const char* name;
        std::string stored;  // the settings file; "" for none
        const char* before;  // "ours", "other" (another copy's entry) or "" (none)
        bool on;
    } cases[] = {
        {"no settings", "", "ours", false},
        {"on", "{\n  \"VLX_Autostart\": true,\n  \"VLX_Port\": 40440\n}\n", "", true},
        {"on, written as text", "{\"VLX_Autostart\":\"yes\"}", "other", true},
        {"on, written as a number", "{\"VLX_Autostart\": 1}", "", true},
        {"off", "{\n  \"VLX_Autostart\": false\n}\n", "ours", false},
        {"off, written as a number", "{\"VLX_Autostart\": 0.0}", "ours", false},
        {"off, another copy's entry stays", "{\"VLX_Autostart\": false}", "other", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from no config folder, so no earlier case's entries or settings remain.
        fs::remove_all(env.path("config"));
        if (!c.stored.empty()) test::writeFile(settings, c.stored);
        const std::string before = c.before;
        // "ours" puts both kinds of login item in place for the installed executable; "other"
        // writes an XDG entry for the build's own executable, as a copy run from the build folder
        // would.
        if (before == "ours") {
            ASSERT_FALSE(platform::XdgAutostartLoginItems().add(executable()));
            ASSERT_FALSE(platform::AutostartScriptsLoginItems().add(executable()));
        } else if (before == "other") {
            ASSERT_FALSE(platform::XdgAutostartLoginItems().add(VLX_APP_EXECUTABLE));
        }
        // The other copy's entry is kept to check that an off choice leaves it untouched.
        const std::string other = before == "other" ? test::readFile(entry) : "";

        auto install = run(installCommand());
        ASSERT_EQ(install.exitCode, 0) << install.output;
        // On: the entry is rewritten to the expected one, even where another copy's entry was
        // there before, and it must validate.
        if (c.on) {
            EXPECT_EQ(test::readFile(entry), expected);
            EXPECT_NE(install.output.find("start at login is on"), std::string::npos) << install.output;
            auto validation = run({"/usr/bin/desktop-file-validate", entry});
            EXPECT_EQ(validation.exitCode, 0) << validation.output;
        } else if (before == "other") {
            EXPECT_EQ(test::readFile(entry), other);
        } else {
            EXPECT_FALSE(fs::exists(entry));
        }
        // The autostart-scripts link is never left, whatever was there before.
        EXPECT_FALSE(fs::is_symlink(link));
    }

    // Uninstall takes the entry and keeps the choice with the settings; installing again
    // brings the entry back.
    test::writeFile(settings, "{\"VLX_Autostart\": true}");
    // With the choice on, the uninstall below removes the entry but keeps VLX_Autostart true in
    // the settings, and the next install writes the same entry again.
    ASSERT_EQ(run(installCommand()).exitCode, 0);
    auto uninstall = run(uninstallCommand());
    ASSERT_EQ(uninstall.exitCode, 0) << uninstall.output;
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_NE(test::readFile(settings).find("\"VLX_Autostart\": true"), std::string::npos);
    ASSERT_EQ(run(installCommand()).exitCode, 0);
    EXPECT_EQ(test::readFile(entry), expected);
}

TEST_F(InstallScriptTest, InstallingAgainQuitsTheRunningCopyReplacesItAndStartsItAgain) {
    auto install = run(installCommand());
    ASSERT_EQ(install.exitCode, 0) << install.output;
    // The tree after a plain install, to compare with the tree after the install that replaced the
    // running copy.
    const auto installed = treeOf(dataHome);

    // The launcher starts the application and the install command then runs again while it runs,
    // all inside one private session.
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
    // Every file of the first install is still there with the same content; folders are only
    // checked for presence.
    for (const auto& [name, content] : installed) {
        EXPECT_EQ(now.count(name), 1u) << name;
        if (now.count(name) && content != "folder") {
            EXPECT_TRUE(now[name] == content) << name << " changed";
        }
    }
    // Anything new must lie under vantrel/logs, so no staged or set-aside bundle is left in
    // dataHome.
    for (const auto& [name, content] : now) {
        EXPECT_TRUE(installed.count(name) || name.starts_with("vantrel/logs")) << name << " appeared";
    }
}

// A build whose executable is a copy of bash that, through BASH_ENV, behaves as the
// application does toward the install script: it holds the instance lock and, asked by
// SIGTERM to make way while "connected" (VLX_STAND_IN_CONNECTED), leaves word for the next
// start; a start that finds that word writes "connects again" to VLX_STUB_RECORD. A real
// connection needs a remote configuration this test cannot have; the application's side
// of the word is tested with the delegate.
class InstallScriptHandoverTest : public InstallScriptTest {
protected:
    void SetUp() override {
        InstallScriptTest::SetUp();
        // A skipped base SetUp leaves nothing to prepare.
        if (IsSkipped()) return;
        const std::string app = env.path("stand-in-build/vantrel.app/Contents");
        test::writeFile(app + "/Info.json", "{\n  \"CFBundleIdentifier\": \"com.vantrel.app\"\n}\n");
        test::writeFile(app + "/Resources/AppIcon.svg",
                        test::readFile(std::string(VLX_SOURCE_DIR) + "/resources/images/AppIcon.svg"));
        fs::create_directories(app + "/bin");
        fs::copy_file("/bin/bash", app + "/bin/vantrel");
        // BASH_ENV makes every non-interactive bash read this file, the install script's included;
        // it returns at once unless this process's program is the installed copy. That copy takes
        // the lock with flock -n, exiting 0 if it is held, reports "connects again" when the
        // handover file reads connected, removes that file and writes its pid into the lock. On
        // TERM, when connected and the handover file holds its pid, it writes connected through a
        // rename. Sleeping in the background under wait lets TERM be handled at once.
        test::writeFile(env.path("stand-in.sh"), R"SH(
# Only the installed stand-in acts; every other bash reads this and goes on.
[ "$(readlink /proc/$$/exe)" = "$XDG_DATA_HOME/vantrel/vantrel.app/Contents/bin/vantrel" ] || return 0
lock="$XDG_RUNTIME_DIR/com.vantrel.app.lock" handover="$XDG_RUNTIME_DIR/com.vantrel.app.handover"
# Asked to (VLX_STAND_IN_WATCH), it first tries its lock again and again for a second and a
# half, as a copy starting at any of those moments would, and notes when someone else held it.
if [ -n "${VLX_STAND_IN_WATCH:-}" ]; then
  /usr/bin/perl -e 'use Fcntl ":flock"; use Time::HiRes qw(time sleep);
    my ($end, $held) = (time + 1.5, 0);
    while (time < $end) {
      open(my $f, ">>", $ARGV[0]) or die "$!";
      if (flock($f, LOCK_EX | LOCK_NB)) { close($f) } else { $held = 1 }
      sleep(0.0002);
    }
    print "the lock was held by someone else while it started\n" if $held' "$lock" >>"$VLX_STUB_RECORD"
fi
exec 9>>"$lock"
flock -n 9 || exit 0
if [ "$(cat "$handover" 2>/dev/null)" = connected ]; then echo "connects again" >>"$VLX_STUB_RECORD"; fi
rm -f "$handover"
printf %s $$ >"$lock"
quit() {
  if [ -n "${VLX_STAND_IN_CONNECTED:-}" ] && [ "$(cat "$handover" 2>/dev/null)" = $$ ]; then
    echo connected >"$handover.new" && mv "$handover.new" "$handover"
  fi
  rm -f "$lock"
  exit 0
}
trap quit TERM
while :; do sleep 0.1 & wait $!; done
)SH");
        env.set("BASH_ENV", env.path("stand-in.sh"));
        // out/record collects what the installed copies write; tests empty out before each case.
        env.set("VLX_STUB_RECORD", env.path("out/record"));
        // As in a desktop session.
        env.set("DISPLAY", ":0");
    }
    void TearDown() override {
        // Whatever copy still runs ends with the test.
        const std::string pid = test::readFile(env.path("runtime/com.vantrel.app.lock"));
        // The lock holds the id of the copy that took it last; an empty read means there is no
        // copy left to kill.
        if (!pid.empty()) ::kill(std::stoi(pid), SIGKILL);
    }

    std::vector<std::string> installStandIn(std::vector<std::string> extra = {}) const {
        std::vector<std::string> command = {"/bin/bash", installScript, "--no-build", "--build-dir",
                                            env.path("stand-in-build")};
        command.insert(command.end(), extra.begin(), extra.end());
        return command;
    }
};

// A second install or start while a copy runs quits it and starts the new build; a connected copy
// leaves word, which the new copy reads once. Without a display the running copy is kept and the
// new build waits for its next start.
TEST_F(InstallScriptHandoverTest, RunningAgainWhileConnectedSaysSoAndTheNewCopyConnectsAgain) {
    struct Case {
        const char* name;
        bool connected;
        std::vector<std::string> extra;
        bool display;  // the second run in a graphical session
    } cases[] = {
        {"connected, run.sh again", true, {"--start"}, true},
        {"connected, install.sh again", true, {}, true},
        {"disconnected, run.sh again", false, {"--start"}, true},
        {"connected, run.sh again over SSH", true, {"--start"}, false},
        {"connected, install.sh again over SSH", true, {}, false},
    };
    const std::string lock = env.path("runtime/com.vantrel.app.lock");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // out is emptied each case so that the record reflects this case alone.
        fs::remove_all(env.path("out"));
        fs::create_directories(env.path("out"));
        // Each case begins in a desktop-like session, since the previous case may have cleared it.
        env.set("DISPLAY", ":0");
        env.set("QT_QPA_PLATFORM", "offscreen");
        if (c.connected) env.set("VLX_STAND_IN_CONNECTED", "1"); else env.unset("VLX_STAND_IN_CONNECTED");
        auto first = run(installStandIn({"--start"}));
        ASSERT_EQ(first.exitCode, 0) << first.output;
        const std::string firstPid = test::readFile(lock);
        // The first start's output names the process that now holds the lock.
        ASSERT_NE(first.output.find("running (process " + firstPid + ")"), std::string::npos) << first.output;

        if (!c.display) {
            env.unset("DISPLAY");
            env.unset("QT_QPA_PLATFORM");
        }
        // The build is given CFBundleVersion 2 for the second install only and then put back, so a
        // bundle holding "2" shows it was replaced.
        const std::string info = env.path("stand-in-build/vantrel.app/Contents/Info.json");
        const std::string firstInfo = test::readFile(info);
        test::writeFile(info, "{\n  \"CFBundleIdentifier\": \"com.vantrel.app\",\n  \"CFBundleVersion\": \"2\"\n}\n");
        auto again = run(installStandIn(c.extra));
        test::writeFile(info, firstInfo);
        EXPECT_EQ(again.exitCode, 0) << again.output;
        EXPECT_NE(test::readFile(bundle() + "/Contents/Info.json").find("\"2\""), std::string::npos) << "not replaced";
        if (!c.display) {
            // Where no new copy can start, the one running in the desktop stays, still
            // connected, and the new build is in place for its next start.
            EXPECT_EQ(test::readFile(lock), firstPid) << again.output;
            // kill with signal 0 sends nothing and only reports whether the process exists.
            EXPECT_EQ(::kill(std::stoi(firstPid), 0), 0) << "the running copy was quit";
            EXPECT_EQ(again.output.find("to quit"), std::string::npos) << again.output;
            for (const std::string& says : {"The copy that runs (process " + firstPid + ") was left\nrunning",
                                           std::string("there is no graphical session here (neither DISPLAY nor "
                                                       "WAYLAND_DISPLAY is set)"),
                                           std::string("The new build takes over at its next start")}) {
                EXPECT_NE(again.output.find(says), std::string::npos) << says << "\n" << again.output;
            }
            EXPECT_EQ(again.output.find("after logging in"), std::string::npos) << again.output;
            EXPECT_FALSE(fs::exists(env.path("runtime/com.vantrel.app.handover")));
            // An empty record means no copy started or read the handover file.
            EXPECT_EQ(test::readFile(env.path("out/record")), "");
            ::kill(std::stoi(firstPid), SIGTERM);
            // Waits up to 600 times 100 ms, a minute, for the copy to remove its lock as it quits,
            // so the next case begins with no copy running.
            for (int i = 0; i < 600 && fs::exists(lock); ++i) ::usleep(100000);
            continue;
        }
        EXPECT_NE(again.output.find("asked the running vantrel (process " + firstPid + ") to quit"), std::string::npos)
            << again.output;
        // The line saying it was connected follows the quit request directly, and appears exactly
        // when the copy was connected.
        EXPECT_EQ(again.output.find("to quit\ninstall.sh: it was connected\n") != std::string::npos, c.connected)
            << again.output;
        EXPECT_FALSE(fs::exists(env.path("runtime/com.vantrel.app.handover"))) << "the word is used once";
        EXPECT_EQ(again.output.find("the new copy connects again with the same settings\n") != std::string::npos,
                  c.connected)
            << again.output;
        // The new copy wrote its own pid into the lock, which must differ from the first and
        // appear in the output.
        const std::string secondPid = test::readFile(lock);
        EXPECT_NE(secondPid, firstPid);
        EXPECT_NE(again.output.find("(process " + secondPid + ")"), std::string::npos) << again.output;
        // The new copy reports connecting again only when the quit copy left word that it was
        // connected.
        EXPECT_EQ(test::readFile(env.path("out/record")), c.connected ? "connects again\n" : "");
        ::kill(std::stoi(secondPid), SIGTERM);
        for (int i = 0; i < 600 && fs::exists(lock); ++i) ::usleep(100000);
    }
}

TEST_F(InstallScriptHandoverTest, WaitingForTheStartedCopyNeverTakesTheLockItNeeds) {
    // Looking at the lock by taking it, at the moment the copy tries it, would make the
    // copy take itself for a second one and end.
    env.set("QT_QPA_PLATFORM", "offscreen");
    // The started copy first probes the lock for 1.5 s and writes a line to the record if anyone
    // else held it meanwhile.
    env.set("VLX_STAND_IN_WATCH", "1");
    auto install = run(installStandIn({"--start"}));
    EXPECT_EQ(install.exitCode, 0) << install.output;
    // An empty record shows that the script, while waiting for the start, never held the lock the
    // copy was trying.
    EXPECT_EQ(test::readFile(env.path("out/record")), "");
    const std::string pid = test::readFile(env.path("runtime/com.vantrel.app.lock"));
    ASSERT_FALSE(pid.empty()) << install.output;
    EXPECT_NE(install.output.find("running (process " + pid + ")"), std::string::npos) << install.output;
}

TEST_F(InstallScriptHandoverTest, ACopyFromAnotherFolderHoldingTheLockIsNamedNotTakenForACrash) {
    // A copy run from a build tree, which the install does not quit, holds the lock.
    const std::string lock = env.path("runtime/com.vantrel.app.lock");
    const std::string other = elsewhere();
    // The holder runs bash under a path outside the installation and holds the lock that the
    // installed copy would take.
    auto holderProcess = holdLockFromElsewhere(lock);
    auto& holder = *holderProcess;
    ASSERT_EQ(test::readFile(lock), std::to_string(holder.pid()));

    env.set("QT_QPA_PLATFORM", "offscreen");
    auto install = run(installStandIn({"--start"}));
    // The script must name the holder by pid and program, rather than report the start as a crash.
    EXPECT_NE(install.output.find("another vantrel (process " + std::to_string(holder.pid()) + ", " + other + ") runs"),
              std::string::npos)
        << install.output;
    EXPECT_EQ(install.output.find("ended at once"), std::string::npos) << install.output;
    // The install leaves the other copy running.
    EXPECT_TRUE(holder.running());
    holder.signal(SIGKILL);
    holder.wait();
    // The lock file is removed so that TearDown does not act on the killed holder's pid.
    fs::remove(lock);
}

// A copy kept running while its bundle was replaced under it (an install without a display,
// or an update that set the bundle aside) runs a program that is no longer in vantrel.app;
// the next uninstall, start or install finds it all the same and asks it to quit.
TEST_F(InstallScriptHandoverTest, ACopyWhoseBundleWasReplacedUnderItIsFoundAndAskedToQuit) {
    // installWithoutDisplay replaces the bundle by installing again without a session;
    // updateSetAside renames the bundle to an update's set-aside name and copies the build into
    // its place.
    enum class KeptBy { installWithoutDisplay, updateSetAside };
    enum class Next { uninstall, forcedUninstall, startAgain, installAgain, installWithoutDisplay };
    struct Case {
        const char* name;
        KeptBy keptBy;
        Next next;
        bool quit;         // the kept copy was asked to quit and ended
        bool newCopy;      // a copy of the new build holds the lock afterwards
        bool installed;    // the bundle is there afterwards
    } cases[] = {
        {"kept by an install, uninstall refused", KeptBy::installWithoutDisplay, Next::uninstall, true, true, true},
        {"kept by an install, forced uninstall", KeptBy::installWithoutDisplay, Next::forcedUninstall, true, false,
         false},
        {"kept by an install, run.sh again", KeptBy::installWithoutDisplay, Next::startAgain, true, true, true},
        {"kept by an install, install.sh again", KeptBy::installWithoutDisplay, Next::installAgain, true, true, true},
        {"kept by an install, again without a display", KeptBy::installWithoutDisplay, Next::installWithoutDisplay,
         false, false, true},
        {"set aside by an update, run.sh again", KeptBy::updateSetAside, Next::startAgain, true, true, true},
        {"set aside by an update, forced uninstall", KeptBy::updateSetAside, Next::forcedUninstall, true, false,
         false},
    };
    const std::string lock = env.path("runtime/com.vantrel.app.lock");
    // Ended, or a zombie nobody reaped yet.
    auto alive = [](const std::string& pid) {
        // In /proc/pid/stat the state follows the last ") ", since the program name in parentheses
        // may itself contain one; an unreadable file and state Z both count as not alive.
        const std::string stat = test::readFile("/proc/" + pid + "/stat");
        const auto end = stat.rfind(") ");
        return end != std::string::npos && stat.compare(end + 2, 1, "Z") != 0;
    };
    auto noDisplay = [this] {
        env.unset("DISPLAY");
        env.unset("QT_QPA_PLATFORM");
    };
    auto inTheDesktop = [this] {
        env.set("DISPLAY", ":0");
        env.set("QT_QPA_PLATFORM", "offscreen");
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(env.path("out"));
        fs::create_directories(env.path("out"));
        // Each case starts a copy in a desktop session and keeps its pid.
        inTheDesktop();
        auto first = run(installStandIn({"--start"}));
        ASSERT_EQ(first.exitCode, 0) << first.output;
        const std::string keptPid = test::readFile(lock);
        ASSERT_FALSE(keptPid.empty()) << first.output;
        if (c.keptBy == KeptBy::installWithoutDisplay) {
            // Installing again without a display leaves the copy running while its bundle is
            // replaced.
            noDisplay();
            auto kept = run(installStandIn());
            ASSERT_NE(kept.output.find("The copy that runs (process " + keptPid + ") was left"), std::string::npos)
                << kept.output;
        } else {
            // As an update does: the bundle is set aside under an update's name and the build
            // copied into its place.
            fs::rename(bundle(), dataHome + "/vantrel/.vlx-update-old-AbC123.app");
            fs::copy(env.path("stand-in-build/vantrel.app"), bundle(), fs::copy_options::recursive);
        }
        // The kept copy's program, read from /proc, must no longer lie under the bundle; the
        // output later has to name it.
        const std::string keptProgram = fs::read_symlink("/proc/" + keptPid + "/exe").string();
        ASSERT_FALSE(keptProgram.starts_with(bundle() + "/")) << keptProgram;

        inTheDesktop();
        std::vector<std::string> command;
        switch (c.next) {
            case Next::uninstall: command = uninstallCommand(); break;
            case Next::forcedUninstall: command = uninstallCommand(); command.push_back("--force"); break;
            case Next::startAgain: command = installStandIn({"--start"}); break;
            case Next::installAgain: command = installStandIn(); break;
            // The environment is read when the command runs, so clearing the display after
            // building the command still makes this install run without one.
            case Next::installWithoutDisplay: command = installStandIn(); noDisplay(); break;
        }
        auto next = run(command);
        EXPECT_EQ(next.exitCode == 0, c.next != Next::uninstall) << next.output;
        const std::string asked = "asked the running vantrel (process " + keptPid + ") to quit";
        EXPECT_EQ(next.output.find(asked) != std::string::npos, c.quit) << next.output;
        if (c.quit) {
            // A quit copy is named together with the program path read from /proc earlier.
            EXPECT_NE(next.output.find("process " + keptPid + " runs a build whose files were replaced since it "
                                       "started (" + keptProgram + ")"),
                      std::string::npos)
                << next.output;
        } else {
            EXPECT_NE(next.output.find("The copy that runs (process " + keptPid + ") was left"), std::string::npos)
                << next.output;
        }
        // alive is false for a zombie, so a quit copy that was not yet reaped still counts as
        // ended.
        EXPECT_EQ(alive(keptPid), !c.quit) << next.output;
        for (const char* never : {"ended at once", "from a terminal in your desktop session"}) {
            EXPECT_EQ(next.output.find(never), std::string::npos) << never << "\n" << next.output;
        }
        const std::string holder = test::readFile(lock);
        // A new copy holds the lock when the lock names a live process other than the kept one.
        EXPECT_EQ(!holder.empty() && holder != keptPid && alive(holder), c.newCopy) << holder << "\n" << next.output;
        EXPECT_EQ(fs::exists(executable()), c.installed) << next.output;

        // Both copies are killed and the lock and the installation removed, so the next case
        // starts from nothing.
        for (const std::string& pid : {keptPid, holder}) {
            if (!pid.empty() && alive(pid)) ::kill(std::stoi(pid), SIGKILL);
        }
        fs::remove(lock);
        fs::remove_all(dataHome + "/vantrel");
    }
}

TEST_F(InstallScriptHandoverTest, AStepThatFailsAfterTheQuitStillStartsTheCopyAgain) {
    struct Case {
        const char* name;
        std::function<void()> spoil;
        bool installs;  // else the install fails, saying why
        const char* said;
    } cases[] = {
        {"the start-at-login entry cannot be written",
         [this] {
             // With the choice on, a plain file where the autostart folder goes makes the entry
             // unwritable; the install goes on and says so.
             test::writeFile(env.path("config/vantrel/defaults.json"), "{\"VLX_Autostart\": true}");
             fs::remove_all(env.path("config/autostart"));
             test::writeFile(env.path("config/autostart"), "a file where the folder goes");
         },
         true, "start at login is on, but its entry could not be written"},
        {"the launcher cannot be written",
         [this] {
             // A folder where the launcher file goes makes the install fail; this case's said is
             // empty, which find matches in any output.
             fs::remove(launcher());
             test::writeFile(launcher() + "/occupied", "a folder where the launcher goes");
         },
         false, ""},
    };
    const std::string lock = env.path("runtime/com.vantrel.app.lock");
    env.set("QT_QPA_PLATFORM", "offscreen");
    // Connected, so the quit copy leaves word and the copy started again must report connecting
    // again.
    env.set("VLX_STAND_IN_CONNECTED", "1");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(env.path("out"));
        fs::create_directories(env.path("out"));
        auto first = run(installStandIn({"--start"}));
        ASSERT_EQ(first.exitCode, 0) << first.output;
        const std::string firstPid = test::readFile(lock);
        // Spoiled after the first install, so the second install quits the running copy before it
        // reaches the broken step.
        c.spoil();

        auto again = run(installStandIn());
        EXPECT_EQ(again.exitCode == 0, c.installs) << again.output;
        EXPECT_NE(again.output.find(c.said), std::string::npos) << again.output;
        const std::string secondPid = test::readFile(lock);
        // A copy must hold the lock again, even when the install failed.
        ASSERT_FALSE(secondPid.empty()) << "left stopped\n" << again.output;
        EXPECT_NE(secondPid, firstPid);
        EXPECT_EQ(test::readFile(env.path("out/record")), "connects again\n") << again.output;
        ::kill(std::stoi(secondPid), SIGTERM);
        for (int i = 0; i < 600 && fs::exists(lock); ++i) ::usleep(100000);
        // config and the launcher are removed so that the next case starts unspoiled.
        fs::remove_all(env.path("config"));
        fs::remove_all(launcher());
    }
}

// Sessions the application accepts: platforms needing no display, xcb with DISPLAY, a list whose
// Wayland entry has WAYLAND_DISPLAY, a list with an empty entry and an entry with options, and
// WAYLAND_DISPLAY alone; each must be started.
TEST_F(InstallScriptHandoverTest, AGraphicalSessionTheApplicationAcceptsIsStartedIn) {
    struct Case {
        const char* platform;  // QT_QPA_PLATFORM; "" for none
        const char* display;   // DISPLAY; "" for none
        const char* wayland;   // WAYLAND_DISPLAY; "" for none
    } cases[] = {
        {"offscreen", "", ""}, {"minimal", "", ""},          {"xcb", ":0", ""},
        {"wayland;xcb", "", "wayland-0"}, {";xcb:opt", ":0", ""}, {"", "", "wayland-0"},
    };
    const std::string lock = env.path("runtime/com.vantrel.app.lock");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.platform) + " " + c.display + " " + c.wayland);
        useSession(c.platform, c.display, c.wayland);
        auto install = run(installStandIn({"--start"}));
        EXPECT_EQ(install.exitCode, 0) << install.output;
        const std::string pid = test::readFile(lock);
        ASSERT_FALSE(pid.empty()) << install.output;
        EXPECT_NE(install.output.find("running (process " + pid + ")"), std::string::npos) << install.output;
        ::kill(std::stoi(pid), SIGTERM);
        for (int i = 0; i < 600 && fs::exists(lock); ++i) ::usleep(100000);
    }
}

// For a build that cannot open a display itself: every display opens.
class EveryDisplayOpens : public IXDisplayProbe {
public:
    // Every display counts as open, so only the variables and the plugin argument decide.
    std::optional<std::string> whyNotOpened(const std::string&) const override { return std::nullopt; }
};

// The script decides as the application does whether there is a session to start it in,
// and gives the same reason when there is none.
TEST_F(InstallScriptHandoverTest, TheScriptAndTheApplicationAgreeOnTheGraphicalSession) {
    struct Case {
        const char* platform;  // QT_QPA_PLATFORM; "" for none
        const char* display;   // DISPLAY; "" for none
        const char* wayland;   // WAYLAND_DISPLAY; "" for none
    } cases[] = {
        {"", "", ""},          {"", ":0", ""},           {"", "", "wayland-0"},         {"offscreen", "", ""},
        {"minimal", "", ""},   {"xcb", "", "wayland-0"}, {"xcb", ":0", ""},             {"wayland", ":0", ""},
        {"wayland", "", "w"},  {"wayland-egl", "", "w"}, {"wayland-egl:opt;xcb", "", ""}, {"wayland;xcb", ":0", ""},
        {";", ":0", "w"},      {";xcb:opt", ":0", ""},   {"eglfs", "", ""},
    };
    const std::string lock = env.path("runtime/com.vantrel.app.lock");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.platform) + " | " + c.display + " | " + c.wayland);
        useSession(c.platform, c.display, c.wayland);
        // The stand-in cannot open a display: its every display opens, and its every
        // platform plugin is there, as here.
        const auto reason = GraphicalSession::missingReason(EveryDisplayOpens(), true);
        auto install = run(installStandIn({"--start"}));
        EXPECT_EQ(install.exitCode, 0) << install.output;
        if (reason) {
            // "no graphical session <why>: start vantrel from ..."
            const std::string why = reason->substr(std::string("no graphical session ").size(),
                                                   reason->find(": start vantrel") - std::string("no graphical session ").size());
            // why is the reason between "no graphical session " and ": start vantrel"; with
            // nothing set it is "(neither DISPLAY nor WAYLAND_DISPLAY is set)". The script prints
            // that same part after its own words, followed by a comma.
            EXPECT_NE(install.output.find("there is no graphical session here\n" + why + ","), std::string::npos)
                << why << "\n" << install.output;
            // No lock means nothing was started.
            EXPECT_FALSE(fs::exists(lock));
        } else {
            const std::string pid = test::readFile(lock);
            ASSERT_FALSE(pid.empty()) << install.output;
            EXPECT_NE(install.output.find("running (process " + pid + ")"), std::string::npos) << install.output;
            ::kill(std::stoi(pid), SIGTERM);
            for (int i = 0; i < 600 && fs::exists(lock); ++i) ::usleep(100000);
        }
    }
}

TEST_F(InstallScriptTest, ADisplayThatDoesNotOpenIsToldInOneLineByTheApplicationAndTheScript) {
    // An SSH server whose X forwarding is broken: it takes the connection, then closes it.
    test::LoopbackServer forwarding([](asio::ip::tcp::socket) -> asio::awaitable<void> { co_return; });
    ASSERT_GT(forwarding.port(), 6000);
    // The display number that leads to the server's port: the port minus 6000, as with an X
    // server's TCP port.
    const std::string display = "127.0.0.1:" + std::to_string(forwarding.port() - 6000);
    const std::string why = "(the X display DISPLAY=\"" + display +
                            "\" cannot be opened: no X server answered there, or it refused or closed the connection)";
    // Once with no platform chosen and once with xcb, which only adds the platform to the message.
    for (const char* platform : {"", "xcb"}) {
        SCOPED_TRACE(platform);
        useSession(platform, display.c_str(), "");
        // With its first 9 characters, "vantrel: ", and its final newline dropped, says is also
        // exactly what missingReason must return for this session.
        const std::string says = std::string("vantrel: no graphical session ") +
                                 (*platform ? "for QT_QPA_PLATFORM=\"xcb\" " : "") + why +
                                 ": start vantrel from the desktop's application menu after logging in\n";
        // Started by hand, and asked by a script: one line and status 1, never Qt's abort.
        for (const std::vector<std::string>& command :
             {std::vector<std::string>{VLX_APP_EXECUTABLE}, {VLX_APP_EXECUTABLE, GraphicalSession::checkOption}}) {
            // Both a plain start and a start with checkOption must print the same one line and
            // exit 1.
            auto started = run(command);
            EXPECT_EQ(started.exitCode, 1) << started.output;
            EXPECT_EQ(started.output, says);
        }
        EXPECT_FALSE(fs::exists(env.path("runtime/com.vantrel.app.lock")));
        // No WAYLAND_DISPLAY: whether the toolkit has its Wayland plugin does not count.
        EXPECT_EQ(GraphicalSession::missingReason(XcbDisplayProbe(), false), says.substr(9, says.size() - 10));

        // run.sh installs and says why it started nothing, as without a display.
        auto install = run(installCommand({"--start"}));
        EXPECT_EQ(install.exitCode, 0) << install.output;
        // The script's message carries the same reason in parentheses, followed by a comma.
        EXPECT_NE(install.output.find("was not started: there is no graphical session here\n" +
                                      std::string(*platform ? "for QT_QPA_PLATFORM=\"xcb\" " : "") + why + ","),
                  std::string::npos)
            << install.output;
        // The script must not report a start that ended at once, since it started nothing.
        EXPECT_EQ(install.output.find("ended at once"), std::string::npos) << install.output;
        EXPECT_FALSE(fs::exists(env.path("runtime/com.vantrel.app.lock")));
    }
    // A display that opens is asked for no more than that: offscreen needs none.
    useSession("offscreen", display.c_str(), "");
    // With offscreen chosen no display is needed, so the broken DISPLAY is not taken as a reason
    // and the check succeeds silently.
    auto asked = run({VLX_APP_EXECUTABLE, GraphicalSession::checkOption});
    EXPECT_EQ(asked.exitCode, 0) << asked.output;
    EXPECT_EQ(asked.output, "");
}

TEST_F(InstallScriptHandoverTest, ARefusedUninstallStartsTheCopyItQuitAgain) {
    // The stand-in cannot put the desktop's proxy settings right, so the uninstall refuses
    // after it has already quit the running copy.
    const std::string lock = env.path("runtime/com.vantrel.app.lock");
    auto install = run(installStandIn({"--start"}));
    ASSERT_EQ(install.exitCode, 0) << install.output;
    const std::string firstPid = test::readFile(lock);
    ASSERT_FALSE(firstPid.empty()) << install.output;

    // The repair fails here, so the uninstall is refused after the copy was already asked to quit.
    auto refused = run(uninstallCommand());
    EXPECT_NE(refused.exitCode, 0) << refused.output;
    EXPECT_NE(refused.output.find("asked the running vantrel (process " + firstPid + ") to quit"), std::string::npos)
        << refused.output;
    EXPECT_NE(refused.output.find("nothing was removed"), std::string::npos) << refused.output;
    EXPECT_TRUE(fs::exists(executable()));
    // A new pid in the lock, of a live process and named in the output, shows the refused
    // uninstall started the installed executable again.
    const std::string secondPid = test::readFile(lock);
    ASSERT_FALSE(secondPid.empty()) << "left not running\n" << refused.output;
    EXPECT_NE(secondPid, firstPid);
    EXPECT_EQ(::kill(std::stoi(secondPid), 0), 0) << "the copy started again is not running";
    EXPECT_NE(refused.output.find("started " + executable() + " again (process " + secondPid + ")"),
              std::string::npos)
        << refused.output;
}

// Whether the uninstall is refused or forced, no handover file is left; only the refused one
// starts a copy again, which reads the word and connects again.
TEST_F(InstallScriptHandoverTest, AnUninstallWhileConnectedLeavesWordOnlyForTheCopyItStartsAgain) {
    const std::string lock = env.path("runtime/com.vantrel.app.lock");
    const std::string handover = env.path("runtime/com.vantrel.app.handover");
    env.set("QT_QPA_PLATFORM", "offscreen");
    env.set("VLX_STAND_IN_CONNECTED", "1");
    for (const bool forced : {false, true}) {
        SCOPED_TRACE(forced ? "forced" : "refused");
        fs::remove_all(env.path("out"));
        fs::create_directories(env.path("out"));
        auto install = run(installStandIn({"--start"}));
        ASSERT_EQ(install.exitCode, 0) << install.output;
        auto command = uninstallCommand();
        if (forced) command.push_back("--force");
        auto uninstall = run(command);
        // Only the forced uninstall succeeds.
        EXPECT_EQ(uninstall.exitCode == 0, forced) << uninstall.output;
        EXPECT_FALSE(fs::exists(handover)) << uninstall.output;
        if (forced) {
            // Forced: no copy is started again, so nothing reads the word and no lock remains.
            EXPECT_EQ(test::readFile(env.path("out/record")), "");
            EXPECT_FALSE(fs::exists(lock));
        } else {
            // The refused uninstall's copy is connected again, as it was.
            EXPECT_EQ(test::readFile(env.path("out/record")), "connects again\n") << uninstall.output;
            const std::string pid = test::readFile(lock);
            ASSERT_FALSE(pid.empty()) << uninstall.output;
            ::kill(std::stoi(pid), SIGTERM);
            for (int i = 0; i < 600 && fs::exists(lock); ++i) ::usleep(100000);
        }
    }
}

TEST_F(InstallScriptTest, ADirectStartHandsAnUpdateTrialNoScriptHoldsToTheLauncher) {
    // A logout ended the updater script; vantrel is then started from a terminal, not
    // through the launcher: the launcher settles the trial before this copy starts.
    auto install = run(installCommand());
    ASSERT_EQ(install.exitCode, 0) << install.output;
    const std::string trial = dataHome + "/vantrel/.vlx-update-trial";
    // A trial record naming staged and set-aside bundles that are not in the folder, with no
    // updater script holding it.
    test::writeFile(trial, "build=99999\nstaged=.vlx-update-staged-GONE.app\naside=.vlx-update-old-GONE.app\n");
    // The helper runs a bash that starts the executable with setsid -f in a session of its own,
    // input and output on /dev/null, without going through the launcher.
    std::vector<std::string> command = {"/bin/bash", launchHelper, "--detached", executable(), "/bin/bash", "-c",
                                        "setsid -f \"$0\" </dev/null >/dev/null 2>&1", executable()};
    auto launched = runInPrivateSession(command);
    if (!launched) GTEST_SKIP() << "cannot make a network namespace for the application here";
    EXPECT_EQ(launched->exitCode, 0) << launched->output;
    // symlink_status counts even a dangling link as present, so any trial entry left at all fails.
    EXPECT_FALSE(fs::exists(fs::symlink_status(trial))) << "the trial was not settled";
}

TEST_F(InstallScriptTest, UpdaterReplacesTheInstalledBundleInPlace) {
    auto install = run(installCommand());
    ASSERT_EQ(install.exitCode, 0) << install.output;
    // The update check runs from inside the installed bundle, as the application's does.
    const std::string driver = bundle() + "/Contents/bin/vlx_update_driver";
    // The update driver is copied into the installed bundle, so the bundle it updates is the one
    // it runs from.
    fs::copy_file(VLX_UPDATE_DRIVER, driver);

    // A TLS site answering for both update host names, with a certificate authority of its own.
    test::TlsTestSite site{{"updates.vantrel.net", "downloads.vantrel.net"}};
    const std::string source = env.path("source");
    // The offered bundle is build 12 with a marker executable, zipped as the download.
    test::writeBundle(source + "/vantrel.app", 12, test::markerExecutable(12));
    test::zipFolder(source, env.path("offer.zip"));
    const std::string archive = test::readFile(env.path("offer.zip"));
    // The offer names build 12, the download address and the archive's SHA-256, so it matches the
    // archive served below.
    site.server().on(
        "/getupdate",
        test::TestResponse::json(R"({"targetBuild":12,"downloadUrl":"https://downloads.vantrel.net/vlx-update-12.zip",)"
                                 R"("shasum":")" +
                                 FileHash::sha256(env.path("offer.zip")) + "\"}"));
    site.server().on("/vlx-update-12.zip", test::TestResponse::text(200, archive, "application/zip"));
    const std::string markers = env.path("markers");
    fs::create_directories(markers);
    // The test waits for started-12 in this folder as its sign that build 12 ran.
    env.set("VLX_TEST_MARKER_DIR", markers);

    std::vector<std::string> command = {driver};
    // --connect-to points each host name at the local site and --ca names its authority's
    // certificate.
    for (const auto& entry : site.connectTo()) command.insert(command.end(), {"--connect-to", entry});
    command.insert(command.end(), {"--ca", site.authority().certificatePath(), "--settle", "1"});
    const std::string log = dataHome + "/vantrel/logs/vantrel.log";
    auto updated = run(command);
    EXPECT_EQ(updated.exitCode, 0) << updated.output << test::readFile(log);

    // The new build was started from the installed place, which now holds it.
    ASSERT_TRUE(test::waitForFile(markers + "/started-12")) << test::readFile(log);
    EXPECT_NE(test::readFile(log).find("Current app location: " + bundle()), std::string::npos) << test::readFile(log);
    EXPECT_NE(test::readFile(bundle() + "/Contents/Info.json").find("\"CFBundleVersion\":\"12\""), std::string::npos);
    EXPECT_EQ(test::readFile(executable()), test::markerExecutable(12));
    // Only logs, the launcher script and the bundle remain: no staged or set-aside bundle is left.
    EXPECT_EQ(test::folderEntries(dataHome + "/vantrel"),
              (std::vector<std::string>{"logs", "vantrel-launcher", "vantrel.app"}));
    // The launcher runs the updated build without being written again.
    EXPECT_EQ(platform::XdgAutostartLoginItems::programOf(entryValue(launcher(), "Exec")), launcherEntry());
}

TEST_F(InstallScriptTest, InstallingAgainLeavesAloneOnlyAnUpdateTrialALiveScriptHolds) {
    auto install = run(installCommand());
    ASSERT_EQ(install.exitCode, 0) << install.output;
    const std::string trial = dataHome + "/vantrel/.vlx-update-trial";
    struct Case {
        const char* name;
        bool held;   // by a live updater script (a process holding its flock)
        bool fifo;   // a FIFO of that name, which no script writes
        bool stays;  // after the install
    } cases[] = {
        {"held by a live script", true, false, true},
        {"left by a script cut short", false, false, false},
        {"a FIFO", false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(trial);
        if (c.fifo) {
            // A FIFO under the trial's name, which no updater script writes.
            ASSERT_EQ(::mkfifo(trial.c_str(), 0600), 0);
        } else {
            test::writeFile(trial, "build=99\n");
        }
        std::unique_ptr<test::ChildProcess> script;
        if (c.held) {
            // The script opens the trial for reading on descriptor 7, takes flock on it, touches
            // the .held file once it holds it and then stays alive for 60 s.
            script = std::make_unique<test::ChildProcess>(
                "/bin/bash", std::vector<std::string>{"-c", "exec 7<\"$1\"; flock 7; touch \"$1.held\"; sleep 60",
                                                      "script", trial});
            // The install runs only once the lock is held.
            ASSERT_TRUE(test::waitForFile(trial + ".held"));
        }
        auto again = run(installCommand());
        EXPECT_EQ(again.exitCode, 0) << again.output;
        // symlink_status looks at the FIFO itself; only the trial a live script holds stays.
        EXPECT_EQ(fs::exists(fs::symlink_status(trial)), c.stays);
        fs::remove(trial + ".held");
    }
}

TEST_F(InstallScriptTest, UninstallRemovesWhatTheInstallAndStartAtLoginAddedAndNothingElse) {
    // What the user had before: settings, a log, other applications' launchers, icons and
    // start-at-login entries.
    test::writeFile(env.path("config/vantrel/defaults.json"), "{\"port\":40441}\n");
    // Things of the user's that the uninstall must leave exactly as they were, down to another
    // application's start-at-login link.
    test::writeFile(dataHome + "/vantrel/logs/vantrel.log", "an earlier run\n");
    test::writeFile(dataHome + "/applications/other.desktop",
                    "[Desktop Entry]\nType=Application\nName=Other\nExec=/usr/bin/other\n");
    test::writeFile(dataHome + "/icons/hicolor/256x256/apps/other.png", "not really a picture");
    test::writeFile(env.path("config/autostart/other.desktop"),
                    "[Desktop Entry]\nType=Application\nName=Other\nExec=/usr/bin/other\n");
    fs::create_directories(env.path("config/autostart-scripts"));
    fs::create_symlink("/usr/bin/other", env.path("config/autostart-scripts/other"));
    // before covers the whole test root, config and cache included.
    const auto before = treeOf(env.root());

    ASSERT_EQ(run(installCommand()).exitCode, 0);
    const auto once = treeOf(env.root());
    auto twice = run(installCommand());
    ASSERT_EQ(twice.exitCode, 0) << twice.output;
    // A second install leaves the tree exactly as the first left it.
    EXPECT_TRUE(treeOf(env.root()) == once) << "installing again changed what was installed";

    // Start at login switched on in the installed application, both ways it knows.
    ASSERT_FALSE(platform::XdgAutostartLoginItems().add(executable()));
    // Both kinds of login item for the installed executable, which the uninstall must take away.
    ASSERT_FALSE(platform::AutostartScriptsLoginItems().add(executable()));
    auto uninstall = run(uninstallCommand());
    ASSERT_EQ(uninstall.exitCode, 0) << uninstall.output;
    auto after = treeOf(env.root());
    // The desktop-proxy repair that runs first reads the settings under their lock file,
    // as every run of the application does; the settings themselves are untouched.
    auto expectedAfter = before;
    // The only addition after the uninstall is an empty lock file beside the settings.
    expectedAfter.insert({"config/vantrel/defaults.json.lock", ""});
    EXPECT_TRUE(after == expectedAfter) << ::testing::PrintToString(after);

    // --purge takes the settings, the log and the cache too, and still nothing else.
    ASSERT_EQ(run(installCommand()).exitCode, 0);
    // A cache file, to check that --purge takes the cache folder too.
    test::writeFile(env.path("cache/vantrel/cached"), "x");
    auto purge = run(uninstallCommand(true));
    ASSERT_EQ(purge.exitCode, 0) << purge.output;
    auto expected = before;
    // After the purge the settings folder and the data folder's vantrel go; keys are relative to
    // the root, where the data home is "data". The cache file was not in before, so its removal is
    // checked too.
    std::erase_if(expected, [](const auto& item) {
        return item.first.starts_with("config/vantrel") || item.first.starts_with("data/vantrel");
    });
    EXPECT_TRUE(treeOf(env.root()) == expected) << ::testing::PrintToString(treeOf(env.root()));
}

// The installed application with GNOME's settings in dconf, whose writes need the
// session bus: the desktop left pointing at the local proxy after a crash.
class InstallScriptDconfTest : public InstallScriptTest {
protected:
    void SetUp() override {
        InstallScriptTest::SetUp();
        if (IsSkipped()) return;
        // The dconf service's D-Bus activation file; without it, gsettings or dbus-run-session
        // these tests cannot run.
        const std::string dconf = "/usr/share/dbus-1/services/ca.desrt.dconf.service";
        if (!fs::exists(dconf) || !fs::exists("/usr/bin/gsettings") || !fs::exists("/usr/bin/dbus-run-session")) {
            GTEST_SKIP() << "needs dconf-service, gsettings and dbus-run-session";
        }
        // A bus that can start dconf and nothing else installed.
        busConfig_ = test::writePrivateBusConfig(env.path("bus"));
        // Only the dconf service file goes into the private bus's services folder, so the bus can
        // start dconf and nothing else installed.
        fs::copy_file(dconf, env.path("bus/services/ca.desrt.dconf.service"));
        env.set("GSETTINGS_BACKEND", "dconf");
        // With no bus address, anything run outside onTheBus has no session bus, as from a text
        // console or over SSH.
        env.unset("DBUS_SESSION_BUS_ADDRESS");
    }

    // Runs command on a session bus of its own, as from a terminal in the desktop session.
    Outcome onTheBus(std::vector<std::string> command) {
        // Each call starts a bus of its own; dconf keeps its settings on disk, so what one call
        // writes the next one reads.
        command.insert(command.begin(), {"/usr/bin/dbus-run-session", "--config-file=" + busConfig_, "--"});
        return run(command);
    }
    // GNOME's proxy mode, the last line of the output (the bus may say things before it).
    std::string proxyMode() {
        std::string output = onTheBus({"/usr/bin/gsettings", "get", "org.gnome.system.proxy", "mode"}).output;
        // Searching back from the second-to-last character skips the final newline: a note line
        // followed by 'manual' and a newline gives 'manual' and its newline; a one-line output is
        // returned whole.
        const auto end = output.rfind('\n', output.size() >= 2 ? output.size() - 2 : 0);
        return end == std::string::npos ? output : output.substr(end + 1);
    }

    // What a connected run in global mode at 40440 left behind when it crashed.
    void leaveTheDesktopPointingAtTheLocalProxy() {
        // Writes host and port for http and https, then mode manual, stopping at the first
        // failure.
        auto set = onTheBus({"/bin/bash", "-c",
                             "for s in http https; do gsettings set org.gnome.system.proxy.$s host 127.0.0.1 && "
                             "gsettings set org.gnome.system.proxy.$s port 40440 || exit 1; done && "
                             "gsettings set org.gnome.system.proxy mode manual"});
        ASSERT_EQ(set.exitCode, 0) << set.output;
        ASSERT_EQ(proxyMode(), "'manual'\n");
        // The settings name port 40440 and global forwarding, matching what the desktop was left
        // pointing at.
        test::writeFile(env.path("config/vantrel/defaults.json"),
                        "{\n  \"VLX_Port\": 40440,\n  \"VLX_SystemTrafficForwarding\": \"global\"\n}\n");
    }

    std::string busConfig_;
};

TEST_F(InstallScriptDconfTest, UninstallWithoutTheSessionBusRemovesNothingAndSaysWhereToRunIt) {
    ASSERT_EQ(run(installCommand()).exitCode, 0);
    leaveTheDesktopPointingAtTheLocalProxy();

    // From a text console or SSH: the repair cannot write, so nothing goes.
    auto refused = run(uninstallCommand(true));
    // Without a bus the repair cannot write to dconf, so the purging uninstall must refuse.
    EXPECT_NE(refused.exitCode, 0) << refused.output;
    // The script's own words; what the application and the desktop's libraries said is
    // in the log the script names.
    const std::string log = dataHome + "/vantrel/logs/desktop-proxy-repair.log";
    for (const std::string& says : std::vector<std::string>{
             "the desktop's proxy settings could not be put right", "nothing was removed",
             "what vantrel said is in " + log, "from a terminal in your desktop session", "--uninstall --purge\n",
             "--force"}) {
        EXPECT_NE(refused.output.find(says), std::string::npos) << says << "\n" << refused.output;
    }
    // Raw messages of the libraries or the application must not reach the output; they go to the
    // log.
    for (const std::string raw : {"WARNING", "Failed to commit", "The desktop proxy settings could not"}) {
        EXPECT_EQ(refused.output.find(raw), std::string::npos) << raw << "\n" << refused.output;
    }
    EXPECT_NE(test::readFile(log).find("The desktop proxy settings could not be put right"), std::string::npos)
        << test::readFile(log);
    EXPECT_EQ(refused.output.find("uninstalled"), std::string::npos) << refused.output;
    for (const auto& file : {executable(), launcher(), scalableIcon(), env.path("config/vantrel/defaults.json")}) {
        EXPECT_TRUE(fs::exists(file)) << file;
    }
    // The desktop's proxy mode is still manual.
    EXPECT_EQ(proxyMode(), "'manual'\n");

    // Run as it says, the desktop's proxy is put right and then everything goes.
    auto uninstalled = onTheBus(uninstallCommand(true));
    // Run on a bus, the repair sets the mode back to none and the purge removes the application.
    EXPECT_EQ(uninstalled.exitCode, 0) << uninstalled.output;
    EXPECT_EQ(proxyMode(), "'none'\n");
    EXPECT_FALSE(fs::exists(bundle()));
    EXPECT_FALSE(fs::exists(launcher()));
}

TEST_F(InstallScriptDconfTest, PurgeAfterAPlainUninstallPutsNothingInTheWayButWhatIsLeftToPutRight) {
    ASSERT_EQ(run(installCommand()).exitCode, 0);
    // A plain uninstall on a bus, which leaves the settings in place.
    auto uninstalled = onTheBus(uninstallCommand());
    ASSERT_EQ(uninstalled.exitCode, 0) << uninstalled.output;
    ASSERT_FALSE(fs::exists(executable()));

    // The application is gone: what it would put right is read here, without the bus.
    leaveTheDesktopPointingAtTheLocalProxy();
    // Left pointing at the local proxy with the application gone, the purge is refused even
    // without a bus, reading only what is left to put right.
    auto refused = run(uninstallCommand(true));
    EXPECT_NE(refused.exitCode, 0) << refused.output;
    for (const std::string says : {"nothing was removed: vantrel, which puts the desktop's proxy settings right, is no\n"
                                   "  longer installed",
                                   "the desktop's proxy settings point at vantrel's local proxy (127.0.0.1:40440)",
                                   "Install it again", "--uninstall --purge\n", "add --force"}) {
        EXPECT_NE(refused.output.find(says), std::string::npos) << says << "\n" << refused.output;
    }
    // No advice to run from the desktop session, since a bus would not help once the application
    // is gone.
    EXPECT_EQ(refused.output.find("desktop session"), std::string::npos) << refused.output;
    EXPECT_TRUE(fs::exists(env.path("config/vantrel/defaults.json")));

    // Nothing of vantrel's left in the desktop: the purge goes ahead.
    ASSERT_EQ(onTheBus({"/usr/bin/gsettings", "set", "org.gnome.system.proxy", "mode", "none"}).exitCode, 0);
    // Once the mode is none nothing points at vantrel's proxy, and the purge goes ahead.
    auto purged = run(uninstallCommand(true));
    EXPECT_EQ(purged.exitCode, 0) << purged.output;
    EXPECT_NE(purged.output.find("uninstalled vantrel, its settings and logs"), std::string::npos) << purged.output;
    EXPECT_FALSE(fs::exists(env.path("config/vantrel")));
    EXPECT_FALSE(fs::exists(dataHome + "/vantrel"));
}

// Forced, the uninstall succeeds without a bus, names the proxy settings it left and the log, and
// leaves the desktop as it was.
TEST_F(InstallScriptDconfTest, ForcedUninstallWithoutTheSessionBusSaysWhichSettingsWereLeft) {
    const std::string log = dataHome + "/vantrel/logs/desktop-proxy-repair.log";
    for (const bool purge : {false, true}) {
        SCOPED_TRACE(purge ? "with purge" : "without purge");
        ASSERT_EQ(run(installCommand()).exitCode, 0);
        leaveTheDesktopPointingAtTheLocalProxy();
        auto command = uninstallCommand(purge);
        command.push_back("--force");
        auto forced = run(command);
        EXPECT_EQ(forced.exitCode, 0) << forced.output;
        for (const std::string& says : std::vector<std::string>{"removed anyway (--force)", "127.0.0.1:40440",
                                                                "org.gnome.system.proxy", "uninstalled vantrel",
                                                                "what it said is in " + log}) {
            EXPECT_NE(forced.output.find(says), std::string::npos) << says << "\n" << forced.output;
        }
        EXPECT_EQ(forced.output.find("WARNING"), std::string::npos) << forced.output;
        // The file it names is there, also after a purge.
        EXPECT_NE(test::readFile(log).find("could not be put right"), std::string::npos) << forced.output;
        EXPECT_FALSE(fs::exists(bundle()));
        EXPECT_FALSE(fs::exists(launcher()));
        EXPECT_EQ(proxyMode(), "'manual'\n") << "left as it was, as the message says";
    }
}

// A build whose executable is a script that answers the desktop-proxy repair as told
// (VLX_STUB_REPAIR_EXIT) and writes down what was in place when it was asked; started as
// the application it ends at once with a reason.
class InstallScriptStubTest : public InstallScriptTest {
protected:
    // This SetUp does not call the base one, so it runs whether or not the application is in the
    // build, and sets QT_QPA_PLATFORM itself.
    void SetUp() override {
        const std::string app = env.path("stub-build/vantrel.app/Contents");
        test::writeFile(app + "/Info.json", "{\"CFBundleVersion\":\"1\"}\n");
        test::writeFile(app + "/Resources/AppIcon.svg",
                        test::readFile(std::string(VLX_SOURCE_DIR) + "/resources/images/AppIcon.svg"));
        // Without --repair-desktop-proxy the script exits 3 with one line on stderr. With it, it
        // records whether the launcher and the saved settings exist, removes the saved settings
        // when told to exit 0, prints VLX_STUB_REPAIR_SAYS on stderr if set and exits with
        // VLX_STUB_REPAIR_EXIT.
        test::writeFile(app + "/bin/vantrel", R"SH(#!/bin/bash
if [ "$1" != --repair-desktop-proxy ]; then
  # Started as the application: it ends at once, saying why.
  echo "vantrel: cannot start here: the stand-in only repairs" >&2
  exit 3
fi
saved="$XDG_DATA_HOME/vantrel/saved-desktop-proxy.json"
echo "repair launcher:$(test -e "$XDG_DATA_HOME/applications/vantrel.desktop" && echo yes || echo no)" \
  "saved:$(test -e "$saved" && echo yes || echo no)" >>"$VLX_STUB_RECORD"
# Put back, the saved settings go, as the application does.
if [ "$VLX_STUB_REPAIR_EXIT" = 0 ]; then rm -f "$saved"; fi
[ -z "${VLX_STUB_REPAIR_SAYS:-}" ] || echo "$VLX_STUB_REPAIR_SAYS" >&2
exit "$VLX_STUB_REPAIR_EXIT"
)SH");
        // The script must be executable to be run as the application.
        fs::permissions(app + "/bin/vantrel", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
        env.set("VLX_STUB_RECORD", env.path("out/record"));
        env.set("QT_QPA_PLATFORM", "offscreen");
    }

    std::vector<std::string> installStub() const {
        return {"/bin/bash", installScript, "--no-build", "--build-dir", env.path("stub-build")};
    }
};

TEST_F(InstallScriptStubTest, UninstallRemovesNothingUnlessTheDesktopProxyIsPutRightOrItIsForced) {
    const std::string saved = dataHome + "/vantrel/saved-desktop-proxy.json";
    const std::string userSettings =
        R"({"desktopProxy":{"gnome":{"mode":"manual"}},"setByForwarding":{"gnome":[{"mode":"global","host":"127.0.0.1","port":40441}]}})";
    // Something is removed only when the repair succeeds or --force is given; with the executable
    // gone nothing is asked, so the record stays empty.
    struct Case {
        const char* name;
        int repairExit;
        bool executableThere;
        bool purge;
        bool force;
        std::string record;  // what the stub saw when asked
        bool removed;        // the application, its launcher and (with purge) its settings
        bool savedStays;     // the saved user settings after the uninstall
        std::vector<std::string> says;
    } cases[] = {
        {"repaired, purge", 0, true, true, false, "repair launcher:yes saved:yes\n", true, false,
         {"uninstalled vantrel, its settings"}},
        {"repair failed", 1, true, false, false, "repair launcher:yes saved:yes\n", false, true,
         {"nothing was removed", "your own settings from before vantrel wait in " + saved, "from a terminal in your desktop session",
          "--uninstall\n", "add --force"}},
        {"repair failed, purge", 1, true, true, false, "repair launcher:yes saved:yes\n", false, true,
         {"nothing was removed", "--uninstall --purge\n"}},
        {"executable gone", 0, false, false, false, "", false, true,
         {"nothing was removed: vantrel, which puts the desktop's proxy settings right, is no\n  longer installed",
          "your own proxy settings from before vantrel wait in " + saved, "Install it again"}},
        {"repair failed, forced with purge", 1, true, true, true, "repair launcher:yes saved:yes\n", true, true,
         {"kept " + saved, "removed anyway (--force)", "127.0.0.1:40441", "org.gnome.system.proxy",
          "kept in " + saved, "\"port\": 40441"}},
        {"executable gone, forced", 0, false, false, true, "", true, true, {"removed anyway (--force)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(env.path("out"));
        fs::create_directories(env.path("out"));
        // The exit status the repair returns, read when the uninstall runs.
        env.set("VLX_STUB_REPAIR_EXIT", std::to_string(c.repairExit));
        auto install = run(installStub());
        ASSERT_EQ(install.exitCode, 0) << install.output;
        // Written with two-space indents; it is compared later as parsed JSON, so only its content
        // counts.
        test::writeFile(saved, nlohmann::json::parse(userSettings).dump(2) + "\n");
        test::writeFile(dataHome + "/vantrel/logs/vantrel.log", "a run\n");
        test::writeFile(env.path("config/vantrel/defaults.json"), "{\n  \"VLX_Port\": 40441\n}\n");
        // The executable-gone cases remove only the program and leave the rest of the bundle.
        if (!c.executableThere) fs::remove(executable());
        const auto before = treeOf(env.root());

        auto command = uninstallCommand(c.purge);
        if (c.force) command.push_back("--force");
        auto uninstall = run(command);
        EXPECT_EQ(uninstall.exitCode == 0, c.removed) << uninstall.output;
        for (const auto& says : c.says) EXPECT_NE(uninstall.output.find(says), std::string::npos) << says << "\n" << uninstall.output;
        EXPECT_EQ(test::readFile(env.path("out/record")), c.record);
        if (!c.removed) {
            // Nothing removed; what the failed repair said is kept beside the log.
            auto after = treeOf(env.root());
            // The repair log's key relative to the root; erase returns 1 only if it was there,
            // which is when the repair ran and failed.
            const std::string repairLog = fs::relative(dataHome, env.root()).string() + "/vantrel/logs/desktop-proxy-repair.log";
            EXPECT_EQ(after.erase(repairLog), c.repairExit != 0 && c.executableThere ? 1u : 0u);
            // Where GLib keeps settings without dconf: made by reading GNOME's.
            std::erase_if(after, [](const auto& item) { return item.first.starts_with("config/glib-2.0"); });
            EXPECT_TRUE(after == before) << "removed something " << ::testing::PrintToString(after);
        } else {
            EXPECT_FALSE(fs::exists(bundle()));
            EXPECT_FALSE(fs::exists(launcher()));
            // Purge takes everything else of the application's, but what a failed repair
            // said, which the output names.
            const bool repairFailed = c.repairExit != 0 && c.executableThere;
            EXPECT_EQ(fs::exists(dataHome + "/vantrel/logs/vantrel.log"), !c.purge);
            EXPECT_EQ(fs::exists(dataHome + "/vantrel/logs/desktop-proxy-repair.log"), repairFailed);
            EXPECT_EQ(fs::exists(env.path("config/vantrel")), !c.purge);
        }
        EXPECT_EQ(fs::exists(saved), c.savedStays);
        // Compared parsed, so layout does not count.
        if (c.savedStays) {
            EXPECT_EQ(nlohmann::json::parse(test::readFile(saved)), nlohmann::json::parse(userSettings));
        }
        // Both folders are removed so that each case installs afresh.
        fs::remove_all(dataHome + "/vantrel");
        fs::remove_all(env.path("config/vantrel"));
    }
}

TEST_F(InstallScriptStubTest, AnUninstallRefusedByACopyItDoesNotQuitNamesThatCopy) {
    // A copy run from a build tree holds the lock, so the repair leaves the settings to it.
    const std::string lock = env.path("runtime/com.vantrel.lock");
    const std::string other = elsewhere();
    // The holder takes this lock before the install, and the repair below fails saying a copy
    // runs.
    auto holderProcess = holdLockFromElsewhere(lock);
    auto& holder = *holderProcess;
    ASSERT_EQ(test::readFile(lock), std::to_string(holder.pid()));
    ASSERT_EQ(run(installStub()).exitCode, 0);
    env.set("VLX_STUB_REPAIR_EXIT", "1");
    env.set("VLX_STUB_REPAIR_SAYS", "vantrel is running: quit it first (it puts the desktop proxy settings back as "
                                    "it quits)");

    auto uninstall = run(uninstallCommand());
    EXPECT_NE(uninstall.exitCode, 0) << uninstall.output;
    // The refusal names the holder's pid and program and says how to quit it.
    for (const std::string& says : {"nothing was removed: another vantrel runs (process " +
                                        std::to_string(holder.pid()) + ", " + other + ")",
                                    std::string("Quit it (Exit"), std::string("--uninstall\n")}) {
        EXPECT_NE(uninstall.output.find(says), std::string::npos) << says << "\n" << uninstall.output;
    }
    EXPECT_EQ(uninstall.output.find("desktop session"), std::string::npos) << uninstall.output;
    EXPECT_TRUE(fs::exists(bundle()));
    EXPECT_TRUE(holder.running());
    holder.signal(SIGKILL);
    holder.wait();
}

TEST_F(InstallScriptStubTest, WithTheApplicationGoneOnlyWhatIsLeftToPutRightStopsThePurge) {
    // As after a plain uninstall: the settings stay, the application is gone.
    const std::string saved = dataHome + "/vantrel/saved-desktop-proxy.json";
    const std::string kioslaverc = env.path("config/kioslaverc");
    struct Case {
        const char* name;
        std::string kde;  // kioslaverc's proxy group; "" for no file
        bool savedThere;
        std::string left;  // what the refusal names; "" when the purge goes ahead
    } cases[] = {
        {"nothing left", "", false, ""},
        {"the desktop on another proxy", "ProxyType=1\nhttpProxy=http://127.0.0.1 3128\n", false, ""},
        {"the desktop on the local proxy", "ProxyType=1\nhttpProxy=http://127.0.0.1 40441\n", false,
         "the desktop's proxy settings point at vantrel's local proxy (127.0.0.1:40441)"},
        {"the desktop on the local PAC script", "ProxyType=2\nProxy Config Script=http://127.0.0.1:40441/vlx.pac\n",
         false, "the desktop's proxy settings point at vantrel's local proxy (127.0.0.1:40441)"},
        {"the user's own settings saved", "", true, "your own proxy settings from before vantrel wait in " + saved},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(run(installStub()).exitCode, 0);
        // The port read from the settings is what a desktop proxy is compared with.
        test::writeFile(env.path("config/vantrel/defaults.json"), "{\n  \"VLX_Port\": 40441\n}\n");
        fs::remove(kioslaverc);
        if (!c.kde.empty()) test::writeFile(kioslaverc, "[Proxy Settings]\n" + c.kde);
        if (c.savedThere) test::writeFile(saved, "{\"desktopProxy\": {}}\n");
        // The bundle is removed, as after a plain uninstall, so there is nothing to ask for a
        // repair.
        fs::remove_all(bundle());

        auto purge = run(uninstallCommand(true));
        if (c.left.empty()) {
            EXPECT_EQ(purge.exitCode, 0) << purge.output;
            EXPECT_FALSE(fs::exists(env.path("config/vantrel")));
            EXPECT_FALSE(fs::exists(dataHome + "/vantrel"));
        } else {
            EXPECT_NE(purge.exitCode, 0) << purge.output;
            for (const std::string& says : {c.left, std::string("longer installed"), std::string("add --force")}) {
                EXPECT_NE(purge.output.find(says), std::string::npos) << says << "\n" << purge.output;
            }
            EXPECT_EQ(purge.output.find("desktop session"), std::string::npos) << purge.output;
            EXPECT_TRUE(fs::exists(env.path("config/vantrel/defaults.json")));
            EXPECT_EQ(fs::exists(saved), c.savedThere);
        }
        // The desktop's own file is the user's.
        EXPECT_EQ(fs::exists(kioslaverc), !c.kde.empty());
        EXPECT_EQ(test::readFile(env.path("out/record")), "") << "nothing to ask: the application is gone";
        fs::remove_all(dataHome + "/vantrel");
        fs::remove_all(env.path("config/vantrel"));
    }
}

TEST_F(InstallScriptStubTest, AStartThatEndsAtOnceIsReportedWithWhatItSaid) {
    auto command = installStub();
    command.push_back("--start");
    auto install = run(command);
    // A start that ends at once fails the run, while the install itself is kept.
    EXPECT_NE(install.exitCode, 0) << install.output;
    const std::string output = dataHome + "/vantrel/logs/started-output.log";
    // What the child printed is quoted indented, and kept whole in started-output.log.
    for (const std::string& says : std::vector<std::string>{"vantrel did not start: it ended at once (exit status 3)",
                                                            "  vantrel: cannot start here: the stand-in only repairs\n",
                                                            "kept in " + output}) {
        EXPECT_NE(install.output.find(says), std::string::npos) << says << "\n" << install.output;
    }
    EXPECT_EQ(install.output.find("is running"), std::string::npos) << install.output;
    EXPECT_EQ(test::readFile(output), "vantrel: cannot start here: the stand-in only repairs\n");
    EXPECT_TRUE(fs::exists(executable())) << "the install itself stays";
}

TEST_F(InstallScriptStubTest, ABuildWithoutTheRepairIsNotStartedByTheUninstall) {
    // An older build would start as the application and keep the uninstall waiting.
    test::writeFile(env.path("stub-build/vantrel.app/Contents/bin/vantrel"),
                    "#!/bin/bash\necho started >>\"$VLX_STUB_RECORD\"\n");
    // The executable here has no repair option: started, it would only record that it started.
    ASSERT_EQ(run(installStub()).exitCode, 0);
    auto uninstall = run(uninstallCommand());
    // The uninstall refuses without starting it, so the record stays empty.
    EXPECT_NE(uninstall.exitCode, 0) << uninstall.output;
    EXPECT_NE(uninstall.output.find("too old to check the desktop's proxy settings"), std::string::npos)
        << uninstall.output;
    EXPECT_EQ(test::readFile(env.path("out/record")), "");
    EXPECT_TRUE(fs::exists(bundle()));
    auto command = uninstallCommand();
    command.push_back("--force");
    // Forced, it removes the bundle, still without starting the old build.
    auto forced = run(command);
    EXPECT_EQ(forced.exitCode, 0) << forced.output;
    EXPECT_EQ(test::readFile(env.path("out/record")), "");
    EXPECT_FALSE(fs::exists(bundle()));
}

TEST_F(InstallScriptTest, StartAtLoginEntryOfAnotherCopyStays) {
    // The entry a run from the build folder wrote is that copy's, not the installation's.
    ASSERT_FALSE(platform::XdgAutostartLoginItems().add(VLX_APP_EXECUTABLE));
    // The entry points at the build's executable, not the installed one, so the uninstall must
    // leave it unchanged.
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
    // -f forces the cache to be written, -t makes it even without an index.theme and -q keeps it
    // quiet, so a cache exists naming other but not vantrel.
    ASSERT_EQ(run({"/usr/bin/gtk-update-icon-cache", "-q", "-f", "-t", hicolor}).exitCode, 0);
    const std::string cache = hicolor + "/icon-theme.cache";
    ASSERT_EQ(test::readFile(cache).find("vantrel"), std::string::npos);

    ASSERT_EQ(run(installCommand()).exitCode, 0);
    // The install must rebuild the cache to include vantrel; the uninstall rebuilds it without
    // vantrel and keeps the file.
    EXPECT_NE(test::readFile(cache).find("vantrel"), std::string::npos) << "a stale cache would hide the new icon";
    ASSERT_EQ(run(uninstallCommand()).exitCode, 0);
    EXPECT_TRUE(fs::exists(cache));
    EXPECT_EQ(test::readFile(cache).find("vantrel"), std::string::npos);
}

TEST_F(InstallScriptTest, TheBuildShowsAsOneProgressLineWithItsWholeOutputInTheLogItNames) {
    // cmake stands in for the build: 200 steps of compiler output, then the application;
    // or, with VLX_STUB_BUILD_FAILS, an error. The package check finds everything there.
    const std::string stubs = env.path("stubs");
    // dpkg-query answers installed for every package, so the package check passes.
    test::writeFile(stubs + "/dpkg-query", "#!/bin/bash\nprintf installed\n");
    // The configure call (-S) makes the build folder with an empty CMakeCache.txt; the build call
    // prints 200 progress lines to stdout and 200 warnings to stderr, fails with an error when
    // VLX_STUB_BUILD_FAILS is set, and otherwise copies the bundle into its second argument's
    // folder. The percent is i/2, so step 100 shows [ 50%] and step 200 [100%].
    test::writeFile(stubs + "/cmake", R"SH(#!/bin/bash
if [ "$1" = -S ]; then mkdir -p "$4" && : >"$4/CMakeCache.txt" && echo "-- Configuring done"; exit; fi
for i in $(seq 1 200); do
  printf '[%3d%%] Building CXX object lib/CMakeFiles/step%d.cpp.o\n' $((i / 2)) "$i"
  echo "lib/step$i.cpp:1:1: warning: unused variable" >&2
done
if [ -n "${VLX_STUB_BUILD_FAILS:-}" ]; then echo "lib/broken.cpp:3:1: error: expected ';'" >&2; exit 2; fi
cp -R "$VLX_STUB_BUNDLE" "$2/vantrel.app"
)SH");
    // Only the owner may run the stubs.
    for (const char* tool : {"dpkg-query", "cmake"}) fs::permissions(stubs + "/" + tool, fs::perms::owner_all);
    // The stubs come first on PATH, so the script finds them instead of the real tools.
    env.set("PATH", stubs + ":" + ::getenv("PATH"));
    env.set("VLX_STUB_BUNDLE", VLX_BUILD_BUNDLE_DIR);
    const std::string buildDir = env.path("build");
    const std::string log = buildDir + "/build.log";
    // No --no-build here: the script runs the build.
    const std::vector<std::string> command = {"/bin/bash", installScript, "--build-dir", buildDir};
    // Splits at newlines only, so a progress line redrawn with carriage returns stays a single
    // line.
    auto lines = [](const std::string& text) {
        std::vector<std::string> found;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) found.push_back(line);
        return found;
    };

    auto built = run(command);
    ASSERT_EQ(built.exitCode, 0) << built.output;
    EXPECT_TRUE(fs::exists(executable()));
    // One line, rewritten in place as the build goes on.
    std::vector<std::string> progress;
    for (const auto& line : lines(built.output)) {
        if (line.starts_with("Building vantrel")) progress.push_back(line);
    }
    // Exactly one line starts with "Building vantrel": every update is a carriage return within
    // it.
    ASSERT_EQ(progress.size(), 1u) << built.output;
    // The 50% state comes from the stub's step 100 or 101.
    EXPECT_NE(progress[0].find("\rBuilding vantrel for the first time (a few minutes):  50%\r"), std::string::npos)
        << progress[0];
    EXPECT_TRUE(progress[0].ends_with("\rBuilding vantrel for the first time (a few minutes): done (its whole output "
                                      "is in " + log + ")"))
        << progress[0];
    // Neither the compiler's progress nor its warnings reach the output.
    for (const char* compiler : {"Building CXX", "warning"}) {
        EXPECT_EQ(built.output.find(compiler), std::string::npos) << built.output;
    }
    const auto kept = lines(test::readFile(log));
    // The log holds all 400 lines, stdout and stderr together, and the last step exactly once.
    EXPECT_EQ(kept.size(), 400u);
    EXPECT_EQ(std::count(kept.begin(), kept.end(), "[100%] Building CXX object lib/CMakeFiles/step200.cpp.o"), 1);

    // A failure shows the end of the output, where the error is, and names the log.
    env.set("VLX_STUB_BUILD_FAILS", "1");
    // A failing build shows its end and where the log is.
    auto failed = run(command);
    EXPECT_NE(failed.exitCode, 0) << failed.output;
    for (const std::string& says : {std::string("Building vantrel: 100% failed\n"),
                                    std::string("  lib/broken.cpp:3:1: error: expected ';'\n"),
                                    "the build failed; its whole output is in " + log + "\n"}) {
        EXPECT_NE(failed.output.find(says), std::string::npos) << says << "\n" << failed.output;
    }
    // step1.cpp belongs to the start of the output, so only the tail is shown, while the log still
    // has it.
    EXPECT_EQ(failed.output.find("step1.cpp"), std::string::npos) << "more than the end\n" << failed.output;
    EXPECT_NE(test::readFile(log).find("step1.cpp"), std::string::npos);
    env.unset("VLX_STUB_BUILD_FAILS");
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
    // By reference because the launcher case fills in its command here.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.command.empty()) {
            // A tab in the data folder's name, which a launcher's Exec cannot name.
            useDataHome("tab\there");
            c.command = installCommand();
        }
        const auto before = treeOf(env.root());
        auto refused = run(c.command);
        EXPECT_NE(refused.exitCode, 0);
        EXPECT_NE(refused.output.find(c.says), std::string::npos) << refused.output;
        // A refusal leaves the whole tree exactly as it was.
        EXPECT_TRUE(treeOf(env.root()) == before) << c.name;
        // Back to the plain data folder for the next case.
        useDataHome("data");
    }
}

// The package script with stand-ins on PATH for what would change the machine: an
// unprivileged user (id), the package database (dpkg-query; the packages named in
// VLX_STUB_MISSING are unknown, VLX_STUB_STATES gives others' states as package=state with
// _ for a space), sudo (refuses with VLX_STUB_SUDO_REFUSAL, or as needing a password,
// unless VLX_STUB_SUDO_OK is set, and runs nothing), apt-get and systemctl
// (VLX_STUB_ENABLED names the services that are on). The stand-ins write down each call.
class InstallDepsScriptTest : public ::testing::Test {
protected:
    // The dpkg-query stub takes its last argument as the package and exits 1 for one named in
    // VLX_STUB_MISSING; otherwise its status is "install ok installed" or its VLX_STUB_STATES
    // entry with _ turned into spaces, and the format given by -f or --showformat has ${Status}
    // and its three words substituted, then is printed with escapes such as \n expanded.
    void SetUp() override {
        // id reports uid 1000 and name someone for -u and -un and hands everything else to the
        // real id.
        stub("id", R"(case "$1" in -u) echo 1000 ;; -un) echo someone ;; *) exec /usr/bin/id "$@" ;; esac)");
        // Answers in the format asked for, as dpkg-query does: the whole status, or one of its words.
        stub("dpkg-query", R"SH(for m in $VLX_STUB_MISSING; do [ "$m" = "${@: -1}" ] && exit 1; done
state='install ok installed' format='${binary:Package}\n' previous=''
for s in ${VLX_STUB_STATES:-}; do [ "${s%%=*}" = "${@: -1}" ] && state="$(printf '%s' "${s#*=}" | tr _ ' ')"; done
for a in "$@"; do
  case "$previous $a" in "-f "* | "--showformat "*) format="$a" ;; esac
  case "$a" in -f=* | --showformat=*) format="${a#*=}" ;; esac
  previous="$a"
done
read -r want eflag status <<<"$state"
format="${format//'${Status}'/$state}"
format="${format//'${db:Status-Want}'/$want}"
format="${format//'${db:Status-Eflag}'/$eflag}"
format="${format//'${db:Status-Status}'/$status}"
printf '%b' "$format")SH");
        // Records the call, then refuses with VLX_STUB_SUDO_REFUSAL or a password message unless
        // VLX_STUB_SUDO_OK is set; it never runs the command it is given.
        stub("sudo", R"(echo "sudo $*" >>"$VLX_STUB_RECORD"
[ -n "${VLX_STUB_SUDO_OK:-}" ] || { echo "${VLX_STUB_SUDO_REFUSAL:-sudo: a password is required}" >&2; exit 1; })");
        stub("apt-get", R"(echo "apt-get $*" >>"$VLX_STUB_RECORD")");
        // Records the call; is-enabled succeeds only for the services named in VLX_STUB_ENABLED.
        stub("systemctl", R"(echo "systemctl $*" >>"$VLX_STUB_RECORD"
if [ "$1" = is-enabled ]; then for m in $VLX_STUB_ENABLED; do [ "$m" = "${@: -1}" ] && exit 0; done; exit 1; fi)");
        env.set("PATH", env.path("stubs") + ":" + ::getenv("PATH"));
        env.set("VLX_STUB_RECORD", record());
    }

    // Writes a bash script with body and makes it runnable by its owner.
    void stub(const std::string& name, const std::string& body) {
        const std::string path = env.path("stubs/" + name);
        test::writeFile(path, "#!/bin/bash\n" + body + "\n");
        fs::permissions(path, fs::perms::owner_all);
    }
    std::string record() const { return env.path("record"); }

    // Runs the script in a session of its own, without a terminal to ask a password on.
    Outcome run(const std::vector<std::string>& arguments) {
        std::vector<std::string> command = {"/bin/bash", std::string(VLX_SOURCE_DIR) + "/scripts/install-deps.sh"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        const std::string output = env.path("output");
        // This run's output only: the file is appended to.
        fs::remove(output);
        // setsid starts the script in a new session with no controlling terminal, so sudo has
        // nowhere to ask for a password.
        int code = test::ChildProcess::run("/usr/bin/setsid", command, output);
        return {code, test::readFile(output)};
    }

    // The lines of the record that start with prefix, in order.
    std::vector<std::string> recorded(const std::string& prefix) const {
        std::vector<std::string> lines;
        std::istringstream in(test::readFile(record()));
        for (std::string line; std::getline(in, line);)
            if (line.starts_with(prefix)) lines.push_back(line);
        return lines;
    }

    test::TempEnv env;
};

TEST_F(InstallDepsScriptTest, WithoutSudoRightsItNamesWhatIsMissingAndPrintsTheCommandToRun) {
    // Without --test only the application's missing packages are named; with it, the tests'
    // packages and the enabled services too, and the printed command installs both.
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string enabled;
        std::vector<std::string> says;
    } cases[] = {
        {"application only: the tests' packages and services are not its business",
         {},
         "squid",
         {"building and running vantrel needs these packages, which are missing: unzip\n",
          "  sudo apt-get install --no-install-recommends unzip\n"}},
        {"with the tests",
         {"--test"},
         "squid",
         {"building and running vantrel needs these packages, which are missing: unzip\n",
          "the tests and the benchmark need these packages, which are missing: wrk\n",
          "these system services are on, and the tests start their own servers instead: squid\n",
          "  sudo apt-get install --no-install-recommends unzip wrk\n", "  sudo systemctl disable "}},
    };
    // unzip and wrk are missing in both cases.
    env.set("VLX_STUB_MISSING", "unzip wrk");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(record());
        env.set("VLX_STUB_ENABLED", c.enabled);
        auto outcome = run(c.arguments);
        EXPECT_NE(outcome.exitCode, 0) << outcome.output;
        for (const auto& says : c.says) EXPECT_NE(outcome.output.find(says), std::string::npos) << says << outcome.output;
        if (c.arguments.empty()) {
            // Without --test, wrk is not mentioned at all.
            EXPECT_EQ(outcome.output.find("wrk"), std::string::npos) << outcome.output;
        }
        // Asked whether sudo works without a password, and nothing else.
        EXPECT_EQ(recorded("sudo"), (std::vector<std::string>{"sudo -n true"}));
        EXPECT_TRUE(recorded("apt-get").empty());
    }
}

TEST_F(InstallDepsScriptTest, InstallsUnderAGuardItRemovesAndLeavesTheTestServicesDisabled) {
    env.set("VLX_STUB_SUDO_OK", "1");
    env.set("VLX_STUB_MISSING", "wrk squid");
    env.set("VLX_STUB_ENABLED", "squid nginx");
    auto outcome = run({"--test"});
    ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
    auto calls = recorded("sudo ");
    // The index of the first sudo call that starts with start, or -1 when there is none.
    auto at = [&](const std::string& start) {
        auto found = std::find_if(calls.begin(), calls.end(), [&](const auto& line) { return line.starts_with(start); });
        return found == calls.end() ? -1 : static_cast<int>(found - calls.begin());
    };
    // The guard is made by sh with set -C, which will not overwrite an existing file; its removal
    // runs grep -qxF, a whole-line fixed-text match.
    const int guard = at("sudo sh -c set -C;");
    const int install = at("sudo apt-get install -y -qq --no-install-recommends squid wrk");
    const int unguard = at("sudo sh -c grep -qxF");
    ASSERT_GE(guard, 0) << outcome.output;
    // Guard, install and removal must come in that order.
    EXPECT_LT(guard, install);
    EXPECT_LT(install, unguard);
    // The guard's removal checks it is still the one it made: a system's own stays.
    EXPECT_NE(calls[guard].find("/usr/sbin/policy-rc.d"), std::string::npos);
    // The text from " sh # " onward of the guard's command must also be in the removal's, so the
    // removal looks for the same line the guard wrote.
    EXPECT_NE(calls[unguard].find(calls[guard].substr(calls[guard].find(" sh # "))), std::string::npos);
    // Services that were on are disabled only after the guard is gone, and each one is reported.
    for (const std::string service : {"squid", "nginx"}) {
        EXPECT_GT(at("sudo systemctl disable --quiet " + service), unguard) << service;
        EXPECT_NE(outcome.output.find("disabled the system service " + service), std::string::npos) << outcome.output;
    }
    // tinyproxy was not enabled, so it is not disabled.
    EXPECT_EQ(at("sudo systemctl disable --quiet tinyproxy"), -1);
}

TEST_F(InstallDepsScriptTest, SaysWhatSudoDidAndNamesTheCommandToRunAgain) {
    // VLX_SETUP_COMMAND names the command to run again; without it the script names its own path.
    struct Case {
        const char* name;
        std::string refusal;  // what sudo -n says
        std::string ranBy;    // VLX_SETUP_COMMAND; "" for this script run by hand
        std::vector<std::string> says;
        std::string never;
    } cases[] = {
        {"needs a password, no terminal, run by run.sh", "sudo: a password is required", "bash scripts/run.sh",
         {"sudo needs your password and there is no terminal here to ask for it (nothing was asked)",
          "then run bash scripts/run.sh again:\n"},
         "install-deps.sh again"},
        {"refused without asking, run by test.sh", "Sorry, user someone may not run sudo on box.",
         "bash scripts/test.sh",
         {"sudo refused without asking for a password: Sorry, user someone may not run sudo on box.\n",
          "then run bash scripts/test.sh again:\n"},
         "asks for your password"},
        {"refused without asking, run by hand", "someone is not in the sudoers file.", "",
         {"sudo refused without asking for a password: someone is not in the sudoers file.\n",
          "then run bash " + std::string(VLX_SOURCE_DIR) + "/scripts/install-deps.sh again:\n"},
         "asks for your password"},
    };
    env.set("VLX_STUB_MISSING", "unzip");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(record());
        env.set("VLX_STUB_SUDO_REFUSAL", c.refusal);
        if (c.ranBy.empty()) env.unset("VLX_SETUP_COMMAND"); else env.set("VLX_SETUP_COMMAND", c.ranBy);
        auto outcome = run({});
        EXPECT_NE(outcome.exitCode, 0) << outcome.output;
        for (const auto& says : c.says) EXPECT_NE(outcome.output.find(says), std::string::npos) << says << "\n" << outcome.output;
        EXPECT_EQ(outcome.output.find(c.never), std::string::npos) << outcome.output;
        // The install command is printed in every case.
        EXPECT_NE(outcome.output.find("  sudo apt-get install --no-install-recommends unzip\n"), std::string::npos);
        // Only sudo -n true was tried.
        EXPECT_EQ(recorded("sudo"), (std::vector<std::string>{"sudo -n true"}));
    }
    env.unset("VLX_SETUP_COMMAND");
}

TEST_F(InstallDepsScriptTest, APackageIsInstalledOnceUnpackedAndConfiguredOrOnlyAwaitingTriggers) {
    // Installed means configured or only waiting on triggers, whatever the wanted state; unpacked,
    // half-configured, half-installed, config-files and not-installed count as missing.
    struct Case {
        const char* state;
        bool installed;
    } cases[] = {
        {"install ok installed", true},          {"install ok triggers-pending", true},
        {"install ok triggers-awaited", true},   {"hold ok installed", true},
        {"install ok unpacked", false},          {"install ok half-configured", false},
        {"install ok half-installed", false},    {"deinstall ok config-files", false},
        {"unknown ok not-installed", false},     {"install reinstreq half-installed", false},
        // Marked for removal or held, it is there until it goes.
        {"deinstall ok installed", true},        {"hold ok triggers-pending", true},
        {"purge ok triggers-awaited", true},     {"deinstall ok unpacked", false},
        {"purge ok not-installed", false},       {"hold ok half-configured", false},
    };
    env.set("VLX_STUB_MISSING", "");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        fs::remove(record());
        std::string state = c.state;
        // Spaces become _ because the stub's list splits at spaces; the stub turns them back.
        std::replace(state.begin(), state.end(), ' ', '_');
        env.set("VLX_STUB_STATES", "unzip=" + state);
        auto outcome = run({});
        if (c.installed) {
            EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
            // Nothing missing means no output at all.
            EXPECT_EQ(outcome.output, "");
        } else {
            EXPECT_NE(outcome.output.find("which are missing: unzip\n"), std::string::npos) << outcome.output;
        }
    }
    env.unset("VLX_STUB_STATES");
}

TEST_F(InstallDepsScriptTest, WhenNothingIsMissingItAsksForNothing) {
    env.set("VLX_STUB_MISSING", "");
    // An enabled squid does not matter without --test.
    env.set("VLX_STUB_ENABLED", "squid");
    auto outcome = run({});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
    EXPECT_EQ(outcome.output, "");
    // With nothing to install, sudo is never called, not even to check for a password.
    EXPECT_TRUE(recorded("sudo").empty());
}

}  // namespace
}  // namespace vlx
