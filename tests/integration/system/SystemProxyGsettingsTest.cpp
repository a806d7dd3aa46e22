/*
 * Runs the settings manager's system proxy switching against GNOME's proxy settings in a temporary
 * config folder, and reads every result back through the gsettings tool as another program would.
 * The fixture's constructor and destructor reset the process-wide forwarding state, so no test
 * inherits another's. The tests cover the keys each mode writes and one switch shared by two
 * managers. They also cover keys changed by others between or during switches, and the saved file
 * that lets turning off, or repairForwardingLeftBehind at a later start, put the user's own
 * settings back. The last tests take away the proxy schema and lock the mode key system-wide.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "doubles/RecordingLogger.h"
#include "doubles/RecordingUICallbacks.h"
#include "doubles/StaticLocalizer.h"
#include "implementations/SystemSettingsManager.h"
#include "platform/desktopproxy/PerUserAuthorizationServices.h"
#include "settings/VlxSettings.h"
#include "support/Command.h"
#include "support/SystemGlibSettings.h"
#include "support/TempEnv.h"

namespace vlx {
namespace {

using Mode = SystemTrafficForwarding;

// What the gsettings CLI prints for a key, without the line end.
std::string gsettingsGet(const std::string& schema, const std::string& key) {
    auto result = test::runCommand({"gsettings", "get", schema, key});
    std::string value = result.output;
    while (!value.empty() && value.back() == '\n') value.pop_back();
    // Trailing newlines are stripped, so the result compares with the form gsettings prints, such
    // as "'manual'" with its single quotes.
    return value;
}

// The desktop's proxy settings as a user of gsettings sees them, the key file in a
// temporary config folder.
class SystemProxyGsettingsTest : public ::testing::Test {
protected:
    SystemProxyGsettingsTest() { SharedForwardingState::resetProcessWideForTesting(); }
    ~SystemProxyGsettingsTest() override { SharedForwardingState::resetProcessWideForTesting(); }

    // Managers made here have no platform parts and, by default, no UI callbacks.
    std::shared_ptr<SystemSettingsManager> makeManager(std::shared_ptr<IUICallbacks> callbacks = nullptr) {
        return std::make_shared<SystemSettingsManager>(logger, localizer, std::move(callbacks));
    }

    test::TempEnv env;
    std::shared_ptr<test::RecordingLogger> logger = std::make_shared<test::RecordingLogger>();
    std::shared_ptr<test::StaticLocalizer> localizer = std::make_shared<test::StaticLocalizer>();
};

TEST_F(SystemProxyGsettingsTest, EachModeReachesTheDesktopAsGsettingsShowsIt) {
    const std::string proxy = "org.gnome.system.proxy";
    struct Step {
        Mode mode;
        int port;
        // Each triple is schema, key and the value as gsettings prints it.
        std::vector<std::tuple<std::string, std::string, std::string>> expected;
    } steps[] = {
        {Mode::GLOBAL,
         40440,
         {{proxy, "mode", "'manual'"},
          {proxy + ".http", "host", "'127.0.0.1'"},
          {proxy + ".http", "port", "40440"},
          {proxy + ".https", "host", "'127.0.0.1'"},
          {proxy + ".https", "port", "40440"},
          {proxy + ".socks", "host", "''"},
          {proxy + ".socks", "port", "0"},
          {proxy, "ignore-hosts", "['*.local', '169.254.0.0/16', 'localhost', '127.0.0.1']"}}},
        {Mode::PAC,
         40440,
         {{proxy, "mode", "'auto'"},
          {proxy, "autoconfig-url", "'http://127.0.0.1:40440/vlx.pac'"},
          {proxy + ".http", "host", "''"},
          {proxy + ".https", "host", "''"},
          {proxy, "ignore-hosts", "['*.local', '169.254.0.0/16', 'localhost', '127.0.0.1']"}}},
        // Off puts back the fresh desktop saved before GLOBAL: GNOME's own defaults.
        {Mode::DISABLED,
         0,
         {{proxy, "mode", "'none'"},
          {proxy, "autoconfig-url", "''"},
          {proxy + ".http", "host", "''"},
          {proxy + ".http", "port", "8080"},
          {proxy, "ignore-hosts", "['localhost', '127.0.0.0/8', '::1']"}}},
    };
    // One manager goes through all three steps in order, so DISABLED has what was saved before
    // GLOBAL to put back.
    auto manager = makeManager();
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(rawValue(step.mode)));
        // On failure the recorded log is printed to show why the switch was refused.
        ASSERT_TRUE(manager->setSystemTrafficForwarding(step.mode, step.port))
            << testing::PrintToString(logger->messages());
        for (const auto& [schema, key, value] : step.expected) {
            EXPECT_EQ(gsettingsGet(schema, key), value) << schema << " " << key;
        }
    }
    // After turning off, the loopback address appears nowhere in the key file.
    EXPECT_EQ(test::readFile(env.path("config/glib-2.0/settings/keyfile")).find("127.0.0.1"), std::string::npos);
}

TEST_F(SystemProxyGsettingsTest, TwoManagersOfTheShellEndWithTheProxyOff) {
    auto settings = VlxSettings::load();
    // The stored mode starts at DISABLED, and the first manager applies that before the second
    // exists.
    settings->setSystemTrafficForwarding(Mode::DISABLED);
    auto first = makeManager();
    first->setSystemTrafficForwarding(Mode::DISABLED, 0);
    auto second = makeManager(std::make_shared<test::RecordingUICallbacks>());

    // get() waits for each asynchronous switch; the first applies the stored DISABLED, then the
    // stored mode becomes GLOBAL and the second applies it.
    ASSERT_TRUE(first->setSystemTrafficForwardingAsync(settings->systemTrafficForwarding(), 40440).get());
    settings->setSystemTrafficForwarding(Mode::GLOBAL);
    ASSERT_TRUE(second->setSystemTrafficForwardingAsync(settings->systemTrafficForwarding(), 40440).get());
    ASSERT_EQ(gsettingsGet("org.gnome.system.proxy", "mode"), "'manual'");

    // Although the first manager never applied GLOBAL itself, its switch to off must leave mode
    // none and the HTTP host empty.
    ASSERT_TRUE(first->setSystemTrafficForwarding(Mode::DISABLED, 0));
    EXPECT_EQ(gsettingsGet("org.gnome.system.proxy", "mode"), "'none'");
    EXPECT_EQ(gsettingsGet("org.gnome.system.proxy.http", "host"), "''");
}

TEST_F(SystemProxyGsettingsTest, ChangesMadeByOthersBetweenOursAreOverwrittenKeyByKey) {
    auto manager = makeManager();
    // use-same-proxy is set before forwarding starts and checked at the end, as a key the manager
    // must not touch.
    ASSERT_EQ(test::runCommand({"gsettings", "set", "org.gnome.system.proxy", "use-same-proxy", "false"}).exitCode, 0);
    ASSERT_TRUE(manager->setSystemTrafficForwarding(Mode::GLOBAL, 40440));
    // A host set by someone else while GLOBAL is on must be replaced when PAC is applied.
    ASSERT_EQ(test::runCommand({"gsettings", "set", "org.gnome.system.proxy.http", "host", "proxy.example"}).exitCode,
              0);
    ASSERT_TRUE(manager->setSystemTrafficForwarding(Mode::PAC, 41000));
    // PAC empties the HTTP host and points the autoconfig URL at the new port, 41000.
    EXPECT_EQ(gsettingsGet("org.gnome.system.proxy.http", "host"), "''");
    EXPECT_EQ(gsettingsGet("org.gnome.system.proxy", "autoconfig-url"), "'http://127.0.0.1:41000/vlx.pac'");
    // Keys this program does not own stay as the user set them.
    EXPECT_EQ(gsettingsGet("org.gnome.system.proxy", "use-same-proxy"), "false");
}

TEST_F(SystemProxyGsettingsTest, WithoutTheProxySchemaTheChangeFailsWithItsLogLine) {
    // GIO reads its schema folders once per process, so the check runs in a fresh one.
    env.set("XDG_DATA_DIRS", env.path("no-schemas"));
    env.unset("GSETTINGS_SCHEMA_DIR");
    // The probe is the test build's own program; it prints the log lines as LOG and its result as
    // RESULT.
    auto result = test::runCommand({VLX_BINARY_DIR "/tests/system/vlx_system_probe", "proxy", "global", "40440"});
    // The probe exits with 0 even when the change fails; the failure shows only in its printed
    // RESULT line.
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, "LOG: Failed to create authorized preferences for proxy settings\nRESULT: false\n");
}

void gsettingsSet(const std::string& schema, const std::string& key, const std::string& value) {
    ASSERT_EQ(test::runCommand({"gsettings", "set", schema, key, value}).exitCode, 0) << schema << " " << key;
}

// Every key of the proxy settings, as the gsettings CLI lists them.
std::string everyProxyKey() {
    // The whole listing serves as a snapshot: comparing two listings compares every proxy key at
    // once.
    return test::runCommand({"gsettings", "list-recursively", "org.gnome.system.proxy"}).output;
}

TEST_F(SystemProxyGsettingsTest, TheUsersOwnProxyComesBackAfterDisconnectAndAfterACrash) {
    // Both endings run in one test; the second sets the same user settings again and takes a fresh
    // snapshot.
    for (bool crash : {false, true}) {
        SCOPED_TRACE(crash ? "crash, then start" : "disconnect");
        const std::string proxy = "org.gnome.system.proxy";
        // The user's own manual proxy is set first, so there is something to put back.
        gsettingsSet(proxy + ".http", "host", "proxy.example.test");
        gsettingsSet(proxy + ".http", "port", "3128");
        gsettingsSet(proxy + ".https", "host", "proxy.example.test");
        gsettingsSet(proxy + ".https", "port", "3128");
        gsettingsSet(proxy, "ignore-hosts", "['intranet.example.test']");
        gsettingsSet(proxy, "mode", "manual");
        const std::string before = everyProxyKey();
        // Stored mode off and a reset state make the manager start as if forwarding had never been
        // on.
        VlxSettings::load()->setSystemTrafficForwarding(Mode::DISABLED);
        SharedForwardingState::resetProcessWideForTesting();

        auto manager = makeManager();
        ASSERT_TRUE(manager->setSystemTrafficForwarding(Mode::GLOBAL, 40440));
        ASSERT_EQ(gsettingsGet(proxy + ".http", "host"), "'127.0.0.1'");
        // GLOBAL is stored as the connected mode.
        VlxSettings::load()->setSystemTrafficForwarding(Mode::GLOBAL);
        if (crash) {
            // The next process knows only the stored mode and what is on disk.
            SharedForwardingState::resetProcessWideForTesting();
            // The stored mode is set back to DISABLED, so the repair finds the desktop pointing at
            // a proxy the stored mode does not ask for.
            VlxSettings::load()->setSystemTrafficForwarding(Mode::DISABLED);
            ASSERT_TRUE(makeManager()->repairForwardingLeftBehind());
        } else {
            ASSERT_TRUE(manager->setSystemTrafficForwarding(Mode::DISABLED, 0));
        }
        // Either way every key must read as it did before connecting, and the saved file must be
        // gone.
        EXPECT_EQ(everyProxyKey(), before);
        EXPECT_FALSE(std::filesystem::exists(env.path("data/vantrel/saved-desktop-proxy.json")));
        // The state is reset so the crash iteration starts clean.
        SharedForwardingState::resetProcessWideForTesting();
    }
}

// The saved file with the user's own settings taken out, as when they could not be read.
void forgetTheUsersOwn(const std::string& path) {
    // The file must be a record written by forwarding; only its "desktopProxy" member is removed
    // and the rest is written back.
    auto saved = nlohmann::json::parse(test::readFile(path));
    ASSERT_TRUE(saved.contains("setByForwarding")) << saved.dump();
    saved.erase("desktopProxy");
    test::writeFile(path, saved.dump());
}

TEST_F(SystemProxyGsettingsTest, ACrashAfterThePortChangedIsRepairedAtTheNextStart) {
    const std::string proxy = "org.gnome.system.proxy";
    const std::string saved = env.path("data/vantrel/saved-desktop-proxy.json");
    struct Case {
        const char* name;
        Mode left;          // connected in this mode at 40440 when it died
        bool usersOwnLost;  // only the record of what was set is left
        bool settingsLost;  // the settings file deleted since
    } cases[] = {
        {"GLOBAL", Mode::GLOBAL, false, false},
        {"GLOBAL, the user's own not saved", Mode::GLOBAL, true, false},
        {"PAC, the user's own not saved", Mode::PAC, true, false},
        {"GLOBAL, nothing of the user's and no settings file", Mode::GLOBAL, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each snapshot is taken after the previous case's repair, so it compares against whatever
        // that repair left.
        const std::string before = everyProxyKey();
        SharedForwardingState::resetProcessWideForTesting();
        VlxSettings::load()->setPort(40440);
        ASSERT_TRUE(makeManager()->setSystemTrafficForwarding(c.left, 40440));
        // Forwarding must have changed some key, or the repair would have nothing to do.
        ASSERT_NE(everyProxyKey(), before);
        // Apply stored another port (and "disabled") while connected; then the crash.
        VlxSettings::load()->setPort(40441);
        VlxSettings::load()->setSystemTrafficForwarding(Mode::DISABLED);
        // Without the user's own settings only the record of what forwarding set remains, so the
        // full comparison below is made only when they are kept.
        if (c.usersOwnLost) forgetTheUsersOwn(saved);
        // In this case the stored port and mode are deleted as well.
        if (c.settingsLost) std::filesystem::remove(env.path("config/vantrel/defaults.json"));
        SharedForwardingState::resetProcessWideForTesting();

        ASSERT_TRUE(makeManager()->repairForwardingLeftBehind()) << testing::PrintToString(logger->messages());
        // In every case the repair must at least turn the mode back to none.
        EXPECT_EQ(gsettingsGet(proxy, "mode"), "'none'");
        if (!c.usersOwnLost) {
            EXPECT_EQ(everyProxyKey(), before);
        }
        EXPECT_FALSE(std::filesystem::exists(saved));
    }
    SharedForwardingState::resetProcessWideForTesting();
}

TEST_F(SystemProxyGsettingsTest, StartUpRepairLeavesTheUsersOwnProxiesOnThisMachineAlone) {
    const std::string proxy = "org.gnome.system.proxy";
    const std::string saved = env.path("data/vantrel/saved-desktop-proxy.json");
    struct Case {
        const char* name;
        std::string port;  // of the user's own proxy at 127.0.0.1
        bool recordLeft;   // an earlier run's record of PAC at 40440 is still saved
    } cases[] = {
        {"at the stored port, \"disabled\" stored", "40440", false},
        {"at the stored port, a record of something else", "40440", true},
        {"at another port", "3128", false},
    };
    // The stored port is 40440 throughout, so two cases put the user's proxy exactly at it.
    VlxSettings::load()->setPort(40440);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SharedForwardingState::resetProcessWideForTesting();
        // Here a PAC switch at 40440 leaves a saved record without the user's own settings; the
        // user's manual proxy set next is not what that record describes.
        if (c.recordLeft) {
            ASSERT_TRUE(makeManager()->setSystemTrafficForwarding(Mode::PAC, 40440));
            forgetTheUsersOwn(saved);
        }
        // The user's own proxy on the loopback address, at the case's port.
        gsettingsSet(proxy + ".http", "host", "127.0.0.1");
        gsettingsSet(proxy + ".http", "port", c.port);
        gsettingsSet(proxy, "mode", "manual");
        VlxSettings::load()->setSystemTrafficForwarding(Mode::DISABLED);
        // The snapshot is taken after the user's settings and the stored off, just before the
        // simulated new start.
        const std::string before = everyProxyKey();
        SharedForwardingState::resetProcessWideForTesting();

        ASSERT_TRUE(makeManager()->repairForwardingLeftBehind());
        EXPECT_EQ(everyProxyKey(), before);
        // The log line the repair writes when it turns off a leftover proxy must not appear.
        EXPECT_FALSE(
            logger->contains("The system proxy still points at the local proxy of an earlier run; turning it off"));
        // The saved file is removed even when the repair left the keys alone.
        EXPECT_FALSE(std::filesystem::exists(saved));
    }
    SharedForwardingState::resetProcessWideForTesting();
}

// What the user changed while connected is theirs: turning off puts back only the keys
// that still hold what forwarding wrote.
TEST_F(SystemProxyGsettingsTest, ChangesTheUserMadeWhileConnectedStayWhenForwardingGoesOff) {
    const std::string proxy = "org.gnome.system.proxy";
    // The user's own proxy before connecting, SOCKS included.
    gsettingsSet(proxy + ".http", "host", "10.9.9.9");
    gsettingsSet(proxy + ".http", "port", "3128");
    gsettingsSet(proxy + ".socks", "host", "socks.example.test");
    gsettingsSet(proxy + ".socks", "port", "1080");
    gsettingsSet(proxy, "ignore-hosts", "['intranet.example.test']");
    gsettingsSet(proxy, "mode", "manual");
    auto manager = makeManager();
    ASSERT_TRUE(manager->setSystemTrafficForwarding(Mode::GLOBAL, 40440));
    // GLOBAL empties the SOCKS host.
    ASSERT_EQ(gsettingsGet(proxy + ".socks", "host"), "''");
    // While connected, the user changes SOCKS and ignore-hosts, so those keys no longer hold what
    // forwarding wrote.
    gsettingsSet(proxy + ".socks", "host", "socks2.example.test");
    gsettingsSet(proxy + ".socks", "port", "1081");
    gsettingsSet(proxy, "ignore-hosts", "['changed.example.test']");

    ASSERT_TRUE(manager->setSystemTrafficForwarding(Mode::DISABLED, 0));
    // Mode and the HTTP keys still held forwarding's values and return to the user's; HTTPS host
    // returns to its earlier empty value; SOCKS and ignore-hosts keep the changes made while
    // connected.
    const std::vector<std::tuple<std::string, std::string, std::string>> expected{
        {proxy, "mode", "'manual'"},
        {proxy + ".http", "host", "'10.9.9.9'"},
        {proxy + ".http", "port", "3128"},
        {proxy + ".https", "host", "''"},
        {proxy + ".socks", "host", "'socks2.example.test'"},
        {proxy + ".socks", "port", "1081"},
        {proxy, "ignore-hosts", "['changed.example.test']"},
    };
    for (const auto& [schema, key, value] : expected)
        EXPECT_EQ(gsettingsGet(schema, key), value) << schema << " " << key;
    EXPECT_FALSE(std::filesystem::exists(env.path("data/vantrel/saved-desktop-proxy.json")));
}

// The system has locked GNOME's proxy mode (/etc/glib-2.0/settings/locks): the switch is
// refused before anything is written, so no program is sent to the local proxy while it
// counts as failed, and no saved file is left for a later start to put back.
TEST_F(SystemProxyGsettingsTest, ASwitchRefusedByALockedKeyWritesNothingAndLeavesNothingSaved) {
    // System-wide GLib settings are set up with /system/proxy/mode as the lock list; where that is
    // not possible the test is skipped.
    test::SystemGlibSettings system(env.path("etc-overlay"), "", "/system/proxy/mode\n");
    if (!system.available()) GTEST_SKIP() << system.reason();
    const std::string proxy = "org.gnome.system.proxy";
    const std::string keyfile = env.path("config/glib-2.0/settings/keyfile");
    test::writeFile(keyfile, "[system/proxy]\nmode='manual'\n\n[system/proxy/http]\nhost='10.9.9.9'\nport=3128\n");
    const std::string before = everyProxyKey();
    // gsettings must read the user's host from that key file before any switch.
    ASSERT_EQ(gsettingsGet(proxy + ".http", "host"), "'10.9.9.9'");
    SystemSettingsManager::PlatformParts parts;
    // The desktop's own lines go to the same log, as in the application.
    parts.authorization =
        std::make_shared<AuthorizationHelper>(std::make_shared<platform::PerUserAuthorizationServices>(
            [this](const std::string& line) { logger->logMessage(line); }));
    auto ui = std::make_shared<test::RecordingUICallbacks>();
    // Unlike those from makeManager, this manager has UI callbacks and the per-user authorization
    // part.
    auto manager = std::make_shared<SystemSettingsManager>(logger, localizer, ui, std::move(parts));

    for (Mode mode : {Mode::GLOBAL, Mode::PAC}) {
        SCOPED_TRACE(std::string(rawValue(mode)));
        // Each refused switch returns false and leaves every key, the key file and the saved file
        // as they were.
        EXPECT_FALSE(manager->setSystemTrafficForwarding(mode, 40440));
        EXPECT_EQ(everyProxyKey(), before);
        EXPECT_EQ(gsettingsGet(proxy + ".http", "host"), "'10.9.9.9'");
        EXPECT_EQ(gsettingsGet(proxy + ".http", "port"), "3128");
        EXPECT_EQ(test::readFile(keyfile).find("127.0.0.1"), std::string::npos) << test::readFile(keyfile);
        EXPECT_FALSE(std::filesystem::exists(env.path("data/vantrel/saved-desktop-proxy.json")));
    }
    // Each refusal logs the lock line and the commit failure once and shows one tooltip, so the
    // two modes give two of each.
    EXPECT_EQ(logger->count("The GNOME proxy settings were not changed: org.gnome.system.proxy mode cannot be written "
                            "(locked, or no user settings database)"),
              2u)
        << testing::PrintToString(logger->messages());
    EXPECT_EQ(logger->count("Failed to commit traffic forwarding settings change"), 2u);
    EXPECT_EQ(ui->toolTips().size(), 2u);
    // Quitting has nothing to put back and leaves the user's own alone.
    EXPECT_TRUE(manager->setSystemTrafficForwarding(Mode::DISABLED, 0));
    // Turning off must still leave every key as before.
    EXPECT_EQ(everyProxyKey(), before);
}

}  // namespace
}  // namespace vlx
