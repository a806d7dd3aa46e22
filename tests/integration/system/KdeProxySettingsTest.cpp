/*
 * Integration tests for writing the desktop proxy settings on KDE Plasma through kwriteconfig5 and
 * kreadconfig5, alongside GNOME's gsettings. The fixture keeps all configuration in a temporary
 * environment and points the session bus at a socket that does not exist. It also resets the
 * process-wide forwarding state around each test and skips when the KDE tools are missing. Some
 * tests drive SystemSettingsManager through each forwarding mode and through start-up repair after
 * a crash. Others test KdePlasmaProxyPreferences directly: snapshot and restore, tool time limits,
 * refused snapshots and failing tools. A GDBus watcher on a private dbus-daemon checks the reload
 * signal sent to running KDE programs.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gio/gio.h>

#include "doubles/RecordingLogger.h"
#include "doubles/StaticLocalizer.h"
#include "implementations/SystemSettingsManager.h"
#include "platform/desktopproxy/DesktopProxyPreferences.h"
#include "platform/desktopproxy/GnomeProxyPreferences.h"
#include "platform/desktopproxy/KdePlasmaProxyPreferences.h"
#include "platform/desktopproxy/KdeProxyEntries.h"
#include "platform/desktopproxy/PerUserAuthorizationServices.h"
#include "settings/VlxSettings.h"
#include "support/ChildProcess.h"
#include "support/Command.h"
#include "support/PrivateBusConfig.h"
#include "support/TempEnv.h"

namespace vlx {
namespace {

using Mode = SystemTrafficForwarding;
using platform::KdePlasmaProxyPreferences;

// Passed to kreadconfig5 as --default, so that a key missing from the file can be told apart from
// one holding an empty string.
const char* const absent = "<absent>";

// Searches three fixed directories rather than PATH, so tests that change PATH still find the real
// tools; returns an empty string when none has an executable file by that name.
std::string kdeTool(const std::string& name) {
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
        std::string path = std::string(dir) + "/" + name;
        if (::access(path.c_str(), X_OK) == 0) return path;
    }
    return {};
}

// What KDE's own reader shows for a key of the proxy settings, "<absent>" when the file
// does not hold it.
std::string kreadconfig(const std::string& file, const std::string& key) {
    // The value is read from the "Proxy Settings" group; one trailing newline is removed so that
    // the result compares with the value as written.
    auto result = test::runCommand(
        {"kreadconfig5", "--file", file, "--group", "Proxy Settings", "--key", key, "--default", absent});
    std::string value = result.output;
    if (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
}

void kwriteconfig(const std::string& file, const std::string& key, const std::string& value) {
    // An ASSERT inside a void helper returns only from the helper; the calling test goes on, but
    // the failure is still recorded. "--" ends the options, so a value that starts with a dash is
    // not parsed as an option.
    ASSERT_EQ(
        test::runCommand({"kwriteconfig5", "--file", file, "--group", "Proxy Settings", "--key", key, "--", value})
            .exitCode,
        0);
}

// gsettings prints GVariant text, so strings come back quoted, for example 'manual', and numbers
// come back bare.
std::string gsettingsGet(const std::string& schema, const std::string& key) {
    std::string value = test::runCommand({"gsettings", "get", schema, key}).output;
    while (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
}

// KDE's proxy settings in a temporary config folder, read with KDE's own tools; the
// session bus is one that does not exist unless a test starts its own.
class KdeProxySettingsTest : public ::testing::Test {
protected:
    KdeProxySettingsTest() {
        // Reset so that forwarding state left by another test in this process cannot leak into
        // this one.
        SharedForwardingState::resetProcessWideForTesting();
        env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + env.path("runtime/no-bus"));
    }
    ~KdeProxySettingsTest() override { SharedForwardingState::resetProcessWideForTesting(); }

    void SetUp() override {
        // A skip in SetUp ends the test before its body; the constructor has already run, and the
        // destructor still resets the state.
        if (kdeTool("kreadconfig5").empty() || kdeTool("kwriteconfig5").empty()) {
            GTEST_SKIP() << "kwriteconfig5 and kreadconfig5 are not installed (package libkf5config-bin)";
        }
    }

    KdePlasmaProxyPreferences::Options options() {
        KdePlasmaProxyPreferences::Options o;
        // Every line the preferences report is kept, so tests can count the lines and match them
        // exactly.
        o.reporter = [this](const std::string& line) { reports.push_back(line); };
        return o;
    }

    test::TempEnv env;
    // The file that the KDE tools read and write through --file in every check.
    std::string kioslaverc = env.path("config/kioslaverc");
    std::vector<std::string> reports;
};

TEST_F(KdeProxySettingsTest, EachModeReachesKdeAndGnomeOnAKdeSession) {
    // With KDE in XDG_CURRENT_DESKTOP the manager writes both desktops; the next test shows that
    // another value writes only GNOME.
    env.set("XDG_CURRENT_DESKTOP", "KDE");
    const std::string proxy = "org.gnome.system.proxy";
    struct Step {
        Mode mode;
        int port;
        std::vector<std::pair<std::string, std::string>> kde;
        // The quoted GNOME mode that gsettings must print after the step.
        std::string gnomeMode;
    } steps[] = {
        {Mode::GLOBAL,
         40440,
         {{"ProxyType", "1"},
          {"httpProxy", "http://127.0.0.1 40440"},
          {"httpsProxy", "http://127.0.0.1 40440"},
          {"socksProxy", ""},
          {"NoProxyFor", "*.local,169.254.0.0/16,localhost,127.0.0.1"},
          {"ReversedException", "false"}},
         "'manual'"},
        {Mode::PAC,
         40440,
         {{"ProxyType", "2"},
          {"Proxy Config Script", "http://127.0.0.1:40440/vlx.pac"},
          {"httpProxy", ""},
          {"httpsProxy", ""},
          {"NoProxyFor", "*.local,169.254.0.0/16,localhost,127.0.0.1"}},
         "'auto'"},
        // Off puts back what the user had: here nothing, so the keys are gone again.
        {Mode::DISABLED, 0, {{"ProxyType", absent}, {"Proxy Config Script", absent}, {"httpProxy", absent}}, "'none'"},
    };
    auto logger = std::make_shared<test::RecordingLogger>();
    auto manager = std::make_shared<SystemSettingsManager>(logger, std::make_shared<test::StaticLocalizer>());
    for (const auto& step : steps) {
        // rawValue names the mode in failure output, so a failing step can be identified.
        SCOPED_TRACE(std::string(rawValue(step.mode)));
        ASSERT_TRUE(manager->setSystemTrafficForwarding(step.mode, step.port))
            << testing::PrintToString(logger->messages());
        // Each expected key is checked with KDE's own reader; the absent value means the key must
        // be gone from the file.
        for (const auto& [key, value] : step.kde) EXPECT_EQ(kreadconfig(kioslaverc, key), value) << key;
        EXPECT_EQ(gsettingsGet(proxy, "mode"), step.gnomeMode);
    }
}

TEST_F(KdeProxySettingsTest, ElsewhereOnlyGnomeIsWritten) {
    env.set("XDG_CURRENT_DESKTOP", "ubuntu:GNOME");
    auto manager = std::make_shared<SystemSettingsManager>(std::make_shared<test::RecordingLogger>(),
                                                           std::make_shared<test::StaticLocalizer>());
    ASSERT_TRUE(manager->setSystemTrafficForwarding(Mode::GLOBAL, 40440));
    EXPECT_EQ(gsettingsGet("org.gnome.system.proxy", "mode"), "'manual'");
    // On a non-KDE session the kioslaverc file is never even created.
    EXPECT_FALSE(std::filesystem::exists(kioslaverc));
}

TEST_F(KdeProxySettingsTest, StartUpRepairOnAKdeSessionLooksAtKdeAndGnomeEachAlone) {
    env.set("XDG_CURRENT_DESKTOP", "KDE");
    // In the JSON written here, desktopProxy holds the user's own settings and setByForwarding
    // holds what forwarding wrote; repair uses both after a crash.
    const std::string saved = env.path("data/vantrel/saved-desktop-proxy.json");
    auto logger = std::make_shared<test::RecordingLogger>();
    auto makeManager = [&] {
        return std::make_shared<SystemSettingsManager>(logger, std::make_shared<test::StaticLocalizer>());
    };
    auto gsettingsSet = [](const std::string& schema, const std::string& key, const std::string& value) {
        ASSERT_EQ(test::runCommand({"gsettings", "set", schema, key, value}).exitCode, 0) << schema << " " << key;
    };
    const std::string proxy = "org.gnome.system.proxy";
    // The stored port starts equal to the forwarding port; it is changed to 40441 below, before
    // repair runs.
    VlxSettings::load()->setPort(40440);

    // Connected in GLOBAL at 40440; the user's own settings were not saved, Apply stored
    // port 40441 and "disabled"; then the crash.
    ASSERT_TRUE(makeManager()->setSystemTrafficForwarding(Mode::GLOBAL, 40440));
    ASSERT_EQ(kreadconfig(kioslaverc, "ProxyType"), "1");
    auto file = nlohmann::json::parse(test::readFile(saved));
    // With desktopProxy removed there is nothing to put back, so repair must turn the proxy off:
    // ProxyType 0 on KDE and mode 'none' on GNOME.
    file.erase("desktopProxy");
    test::writeFile(saved, file.dump());
    VlxSettings::load()->setPort(40441);
    VlxSettings::load()->setSystemTrafficForwarding(Mode::DISABLED);
    // Resetting makes the next manager behave like one in a freshly started process.
    SharedForwardingState::resetProcessWideForTesting();
    ASSERT_TRUE(makeManager()->repairForwardingLeftBehind()) << testing::PrintToString(logger->messages());
    EXPECT_EQ(kreadconfig(kioslaverc, "ProxyType"), "0");
    EXPECT_EQ(gsettingsGet(proxy, "mode"), "'none'");
    // Once repair has finished, the saved file is deleted.
    EXPECT_FALSE(std::filesystem::exists(saved));

    // Only GNOME was written (KDE was not in that session): KDE's proxy at the same
    // address is the user's own and stays.
    gsettingsSet(proxy + ".http", "host", "127.0.0.1");
    gsettingsSet(proxy + ".http", "port", "40440");
    gsettingsSet(proxy, "mode", "manual");
    kwriteconfig(kioslaverc, "httpProxy", "http://127.0.0.1 40440");
    kwriteconfig(kioslaverc, "ProxyType", "1");
    // setByForwarding names only gnome, so repair undoes only GNOME, even though KDE's proxy
    // points at the same address and port.
    test::writeFile(saved,
                    R"({"setByForwarding": {"gnome": [{"mode": "global", "host": "127.0.0.1", "port": 40440}]}})");
    SharedForwardingState::resetProcessWideForTesting();
    ASSERT_TRUE(makeManager()->repairForwardingLeftBehind()) << testing::PrintToString(logger->messages());
    EXPECT_EQ(gsettingsGet(proxy, "mode"), "'none'");
    EXPECT_EQ(kreadconfig(kioslaverc, "ProxyType"), "1");
    EXPECT_EQ(kreadconfig(kioslaverc, "httpProxy"), "http://127.0.0.1 40440");
}

// KDE's tools gone when vantrel quits: KDE's settings cannot be put back, which is said,
// and its saved settings wait for the next try; GNOME's own, put back, are never turned
// "off" after, at this quit or any later one.
TEST_F(KdeProxySettingsTest, AKdeToolGoneAtQuitLeavesGnomesOwnPutBackAndKdesSavedForLater) {
    env.set("XDG_CURRENT_DESKTOP", "KDE");
    const std::string proxy = "org.gnome.system.proxy";
    const std::string saved = env.path("data/vantrel/saved-desktop-proxy.json");
    auto gsettingsSet = [](const std::string& schema, const std::string& key, const std::string& value) {
        ASSERT_EQ(test::runCommand({"gsettings", "set", schema, key, value}).exitCode, 0) << schema << " " << key;
    };
    // The user's own proxy on both desktops.
    gsettingsSet(proxy + ".http", "host", "10.9.9.9");
    gsettingsSet(proxy + ".http", "port", "3128");
    gsettingsSet(proxy, "mode", "manual");
    kwriteconfig(kioslaverc, "httpProxy", "http://10.9.9.9 3128");
    kwriteconfig(kioslaverc, "ProxyType", "1");
    // GNOME's whole proxy tree is captured, so each later comparison is byte for byte.
    const std::string gnomeBefore = test::runCommand({"gsettings", "list-recursively", proxy}).output;

    auto logger = std::make_shared<test::RecordingLogger>();
    auto makeManager = [&] {
        SystemSettingsManager::PlatformParts parts;
        // The manager gets authorization services that report to the same logger, so their lines
        // show in the checks below.
        parts.authorization =
            std::make_shared<AuthorizationHelper>(std::make_shared<platform::PerUserAuthorizationServices>(
                [logger](const std::string& line) { logger->logMessage(line); }));
        return std::make_shared<SystemSettingsManager>(logger, std::make_shared<test::StaticLocalizer>(), nullptr,
                                                       std::move(parts));
    };
    auto manager = makeManager();
    ASSERT_TRUE(manager->setSystemTrafficForwarding(Mode::GLOBAL, 40440)) << testing::PrintToString(logger->messages());
    ASSERT_EQ(kreadconfig(kioslaverc, "httpProxy"), "http://127.0.0.1 40440");
    ASSERT_EQ(gsettingsGet(proxy + ".http", "host"), "'127.0.0.1'");

    // Quit, twice, while KDE's tools are not on PATH.
    const std::string path = std::getenv("PATH");
    for (int quit = 1; quit <= 2; ++quit) {
        SCOPED_TRACE("quit " + std::to_string(quit));
        // PATH is set to a folder that does not exist, so no KDE tool can be found by name while
        // forwarding is switched off.
        env.set("PATH", env.path("no-kde-tools"));
        const bool off = manager->setSystemTrafficForwarding(Mode::DISABLED, 0);
        // Restored right after the switch, so that gsettings and kreadconfig5 below run with the
        // normal PATH.
        env.set("PATH", path);
        // The switch reports failure because KDE's part failed, even though GNOME's part
        // succeeded.
        EXPECT_FALSE(off);
        EXPECT_EQ(test::runCommand({"gsettings", "list-recursively", proxy}).output, gnomeBefore);
        EXPECT_EQ(gsettingsGet(proxy, "mode"), "'manual'");
        EXPECT_EQ(gsettingsGet(proxy + ".http", "host"), "'10.9.9.9'");
        EXPECT_EQ(gsettingsGet(proxy + ".http", "port"), "3128");
        // Nothing can write KDE's file without its tools: it still points at the local proxy.
        EXPECT_EQ(kreadconfig(kioslaverc, "httpProxy"), "http://127.0.0.1 40440");
        // Said at every quit.
        EXPECT_EQ(logger->count("Failed to restore the desktop's own proxy settings; they stay saved in " + saved),
                  static_cast<size_t>(quit))
            << testing::PrintToString(logger->messages());
        // At least, not exactly: the missing-tools line may be logged more than once during one
        // quit.
        EXPECT_GE(
            logger->count("KDE proxy settings cannot be changed: kwriteconfig5 and kreadconfig5 (or kwriteconfig6 "
                          "and kreadconfig6) are not installed"),
            static_cast<size_t>(quit));
        const auto file = nlohmann::json::parse(test::readFile(saved));
        // Only kde remains saved: GNOME's settings were put back and dropped from the file, while
        // KDE's wait for another try.
        EXPECT_EQ(file["desktopProxy"].size(), 1u) << file.dump();
        EXPECT_TRUE(file["desktopProxy"].contains("kde")) << file.dump();
        // setByForwarding keeps only KDE's record, so no later quit or repair turns GNOME's
        // restored settings off.
        EXPECT_EQ(file["setByForwarding"],
                  (nlohmann::json{{"kde", {{{"host", "127.0.0.1"}, {"mode", "global"}, {"port", 40440}}}}}));
    }

    // The tools are back at the next start: KDE's own come back, GNOME's stay as they are.
    VlxSettings::load()->setSystemTrafficForwarding(Mode::DISABLED);
    // The stored mode is disabled and the state is reset, so repair runs as it would at the next
    // start.
    SharedForwardingState::resetProcessWideForTesting();
    ASSERT_TRUE(makeManager()->repairForwardingLeftBehind()) << testing::PrintToString(logger->messages());
    EXPECT_EQ(kreadconfig(kioslaverc, "httpProxy"), "http://10.9.9.9 3128");
    EXPECT_EQ(kreadconfig(kioslaverc, "ProxyType"), "1");
    EXPECT_EQ(test::runCommand({"gsettings", "list-recursively", proxy}).output, gnomeBefore);
    // With both desktops settled, the saved file is removed.
    EXPECT_FALSE(std::filesystem::exists(saved));
}

TEST_F(KdeProxySettingsTest, SnapshotPutsTheUsersOwnSettingsBackKeyForKey) {
    kwriteconfig(kioslaverc, "ProxyType", "1");
    kwriteconfig(kioslaverc, "httpProxy", "http://proxy.corp 3128");
    kwriteconfig(kioslaverc, "ftpProxy", "ftp://proxy.corp 2121");
    // A leading space and a dash inside the value check that the value survives the round trip
    // through the tools unchanged.
    kwriteconfig(kioslaverc, "NoProxyFor", " .corp,-leading dash");
    kwriteconfig(kioslaverc, "ProxyUrlDisplayFlags", "7");
    // Every key the snapshot covers; the size check below requires exactly one snapshot entry for
    // each.
    const auto& keys = platform::KdeProxyEntries::settingsKeys();
    std::map<std::string, std::string> before;
    // Each key is read as kreadconfig5 shows it, with the absent sentinel for keys the file lacks.
    for (const auto& key : keys) before[key] = kreadconfig(kioslaverc, key);
    ASSERT_EQ(before["ReversedException"], absent);

    KdePlasmaProxyPreferences preferences(options());
    auto snapshot = preferences.desktopProxySnapshot();
    ASSERT_TRUE(snapshot);
    EXPECT_EQ((*snapshot)["httpProxy"], "http://proxy.corp 3128");
    // A key missing from the file becomes JSON null in the snapshot; after restore the checks
    // below show such keys removed from the file.
    EXPECT_TRUE((*snapshot)["ReversedException"].is_null());
    EXPECT_EQ(snapshot->size(), keys.size());

    // Our own mode overwrites most of them, and adds keys the user never had.
    {
        KdePlasmaProxyPreferences session(options());
        // Reads the file into the HTTPEnable/HTTPProxy style keys this interface uses; the user's
        // proxy host shows through.
        auto configuration = session.proxiesConfiguration("lo");
        ASSERT_EQ(configuration["HTTPProxy"], "proxy.corp");
        configuration["HTTPEnable"] = 1;
        configuration["HTTPProxy"] = "127.0.0.1";
        configuration["HTTPPort"] = 40440;
        configuration["SOCKSEnable"] = 0;
        ASSERT_TRUE(session.setProxiesConfiguration("lo", configuration));
        // Nothing reaches the file until the commit; after it, keys the user never had, such as
        // ReversedException, are present.
        ASSERT_TRUE(session.commitChanges());
    }
    ASSERT_EQ(kreadconfig(kioslaverc, "ReversedException"), "false");
    ASSERT_EQ(kreadconfig(kioslaverc, "socksProxy"), "");

    ASSERT_TRUE(preferences.restoreDesktopProxySnapshot(*snapshot)) << testing::PrintToString(reports);
    // Each key must read back exactly as before, including those that were absent.
    for (const auto& key : keys) EXPECT_EQ(kreadconfig(kioslaverc, key), before[key]) << key;
    const std::string file = test::readFile(kioslaverc);
    // Keys the user never had are deleted from the file, not left behind with empty values.
    EXPECT_EQ(file.find("ReversedException"), std::string::npos) << file;
    EXPECT_EQ(file.find("socksProxy"), std::string::npos) << file;
}

// Switching off at quit waits for KDE's tools on the GUI thread: a writer that hangs is
// stopped at its limit, and the switch fails as any failed write does, named in the log.
TEST_F(KdeProxySettingsTest, AHungToolIsStoppedAtItsLimitAndTheSwitchFails) {
    kwriteconfig(kioslaverc, "ProxyType", "1");
    kwriteconfig(kioslaverc, "httpProxy", "http://127.0.0.1 40440");
    const std::string bin = env.path("hung-kde-tools");
    std::filesystem::create_directories(bin);
    // The real reader is linked in so that reading still works; only the writer is replaced.
    std::filesystem::create_symlink(kdeTool("kreadconfig5"), bin + "/kreadconfig5");
    // The script appends its own pid and then execs sleep, so the recorded pid is the sleeping
    // process itself.
    test::writeFile(bin + "/kwriteconfig5",
                    "#!/bin/bash\necho $$ >>\"" + env.path("writer-pids") + "\"\nexec sleep 1000\n");
    std::filesystem::permissions(bin + "/kwriteconfig5", std::filesystem::perms::owner_all);
    // Prepending this folder makes these tools the first ones found by name.
    env.set("PATH", bin + ":" + std::getenv("PATH"));

    auto o = options();
    // Each tool run is limited to 300 ms, the figure that must appear in the report.
    o.toolLimit = std::chrono::milliseconds(300);
    KdePlasmaProxyPreferences preferences(o);
    // Null values ask restore to remove both keys, which needs the writer.
    const nlohmann::json off{{"ProxyType", nullptr}, {"httpProxy", nullptr}};
    const auto began = std::chrono::steady_clock::now();
    EXPECT_FALSE(preferences.restoreDesktopProxySnapshot(off));
    // Only a hung wait comes near the writer's thousand seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(30));
    // Exactly one line, naming ProxyType, the writer's path and the 300 ms limit.
    ASSERT_EQ(reports.size(), 1u) << testing::PrintToString(reports);
    EXPECT_EQ(reports[0], "Failed to write ProxyType of the KDE proxy settings: " + bin +
                              "/kwriteconfig5 did not end within 300 ms; stopped");
    const std::string pid = test::readFile(env.path("writer-pids"));
    ASSERT_FALSE(pid.empty());
    // stoi takes the recorded pid; a zombie still has a /proc entry, so an absent one shows the
    // child was both killed and waited for.
    EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(std::stoi(pid)))) << "the writer was not reaped";
    // The writer never wrote, so the file still holds the old value.
    EXPECT_EQ(kreadconfig(kioslaverc, "ProxyType"), "1");
}

TEST_F(KdeProxySettingsTest, RestoreRefusesWhatIsNotKdesSnapshot) {
    KdePlasmaProxyPreferences preferences(options());
    for (const auto& refused : {nlohmann::json::array(), nlohmann::json{{"ProxyType", 1}},
                                nlohmann::json{{"SomeOtherKey", "1"}}, nlohmann::json::object()}) {
        // Each of these is refused; since kioslaverc never comes into existence, none of them
        // wrote anything.
        EXPECT_FALSE(preferences.restoreDesktopProxySnapshot(refused)) << refused.dump();
    }
    EXPECT_FALSE(std::filesystem::exists(kioslaverc));
}

TEST_F(KdeProxySettingsTest, AMissingOrFailingToolIsAFailedWriteNotACrash) {
    const std::string writer = kdeTool("kwriteconfig5"), reader = kdeTool("kreadconfig5");
    struct Case {
        const char* name;
        std::string writeTool, readTool;
        std::string report;  // the start of the one line reported
        bool readable;       // whether a snapshot can still be taken
    } cases[] = {
        {"no such tool", env.path("bin/kwriteconfig5"), reader, "KDE proxy settings cannot be changed", false},
        {"a tool that fails", "/bin/false", reader, "Failed to write", true},
        {"a tool that writes nothing", "/bin/true", reader, "KDE did not keep", true},
        {"a reader that fails", writer, "/bin/false", "Failed to read", false},
    };
    const nlohmann::json global{{"HTTPEnable", 1}, {"HTTPProxy", "127.0.0.1"}, {"HTTPPort", 40440}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reports.clear();
        auto o = options();
        o.writeTool = c.writeTool;
        o.readTool = c.readTool;
        KdePlasmaProxyPreferences preferences(o);
        // The return value is not checked here; each failure must show at commit, as exactly one
        // report.
        preferences.setProxiesConfiguration("lo", global);
        EXPECT_FALSE(preferences.commitChanges());
        ASSERT_EQ(reports.size(), 1u) << testing::PrintToString(reports);
        EXPECT_EQ(reports[0].rfind(c.report, 0), 0u) << reports[0];
        // has_value must match the readable column; in the cases where it is false, a snapshot
        // cannot be taken.
        EXPECT_EQ(preferences.desktopProxySnapshot().has_value(), c.readable);
    }

    // Found through PATH, or not at all: KDE's write fails by name, GNOME's still arrives.
    env.set("PATH", env.path("bin"));
    env.set("XDG_CURRENT_DESKTOP", "KDE");
    // With KDE in XDG_CURRENT_DESKTOP, the session's preferences cover both desktops; the checks
    // below show KDE's write failing while GNOME's arrives.
    auto session =
        platform::DesktopProxyPreferences::forThisSession([this](const std::string& line) { reports.push_back(line); });
    ASSERT_TRUE(session);
    reports.clear();
    // Setting succeeds; KDE's failure shows only at the commit.
    EXPECT_TRUE(session->setProxiesConfiguration("lo", global));
    EXPECT_FALSE(session->commitChanges());
    EXPECT_EQ(reports.back(), "Failed to write the KDE Plasma proxy settings");
    // GNOME's settings, read straight from gsettings, carry the new configuration despite KDE's
    // failure.
    EXPECT_EQ(platform::GnomeProxyPreferences().proxiesConfiguration("lo")["HTTPEnable"], 1);
}

// A private session bus, and a subscriber to the signal KDE programs reload on.
class ReloadSignalWatcher {
public:
    // A private main context is pushed as this thread's default, so the connection's signal
    // callbacks run only when this object iterates that context.
    explicit ReloadSignalWatcher(const std::string& address) : context_(g_main_context_new()) {
        g_main_context_push_thread_default(context_);
        // The flags connect to a bus daemon and register on it; on failure the connection stays
        // null and connected() reports false.
        connection_ = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        if (connection_) {
            // Matches the reparseSlaveConfiguration signal on the KIO Scheduler interface and
            // object path, from any sender.
            subscription_ = g_dbus_connection_signal_subscribe(
                connection_, nullptr, "org.kde.KIO.Scheduler", "reparseSlaveConfiguration", "/KIO/Scheduler", nullptr,
                G_DBUS_SIGNAL_FLAGS_NONE,
                [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                   gpointer self) {
                    const gchar* text = nullptr;
                    // Records the signal's single string argument, or a marker when it carries
                    // anything else.
                    if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(s)")))
                        g_variant_get(parameters, "(&s)", &text);
                    static_cast<ReloadSignalWatcher*>(self)->received_.push_back(text ? text : "<not one string>");
                },
                this, nullptr);
            // A round trip after the match rule: the bus has it before anyone sends.
            GVariant* id = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                       "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                                       G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
            if (id) g_variant_unref(id);
        }
    }
    // Unsubscribing and closing first, then draining the context, so that nothing queued for this
    // object runs after it is gone.
    ~ReloadSignalWatcher() {
        if (connection_) {
            g_dbus_connection_signal_unsubscribe(connection_, subscription_);
            g_dbus_connection_close_sync(connection_, nullptr, nullptr);
            g_object_unref(connection_);
        }
        while (g_main_context_iteration(context_, FALSE)) {
        }
        // Pops the context pushed in the constructor; this must run on the same thread.
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }
    ReloadSignalWatcher(const ReloadSignalWatcher&) = delete;
    ReloadSignalWatcher& operator=(const ReloadSignalWatcher&) = delete;

    bool connected() const { return connection_ != nullptr; }
    // The arguments of the signals received, once count have come or the bus went quiet for long.
    std::vector<std::string> waitFor(size_t count) {
        // A 20-second cap; whatever has arrived by then is returned, even if fewer than count.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (received_.size() < count && std::chrono::steady_clock::now() < end) {
            // When nothing is pending, a 5 ms sleep keeps the loop from spinning.
            if (!g_main_context_iteration(context_, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return received_;
    }

private:
    GMainContext* context_;
    GDBusConnection* connection_ = nullptr;
    guint subscription_ = 0;
    std::vector<std::string> received_;
};

TEST_F(KdeProxySettingsTest, RunningKdeProgramsAreToldToReloadOnTheSessionBus) {
    // Without a bus the settings are still written; only the reload is reported.
    {
        KdePlasmaProxyPreferences preferences(options());
        // With the bus that does not exist, the settings are still committed and applied; only the
        // reload fails, in one report.
        ASSERT_TRUE(preferences.setProxiesConfiguration("lo", nlohmann::json{{"HTTPEnable", 0}}));
        ASSERT_TRUE(preferences.commitChanges());
        EXPECT_TRUE(preferences.applyChanges());
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].rfind("Failed to tell KDE programs to reload their proxy settings: ", 0), 0u)
            << reports[0];
        EXPECT_EQ(kreadconfig(kioslaverc, "ProxyType"), "0");
    }
    if (kdeTool("dbus-daemon").empty()) GTEST_SKIP() << "dbus-daemon is not installed";
    const std::string addressFile = env.path("tmp/bus-address");
    // A bus that starts none of the machine's services (a notification daemon, say).
    const std::string busConfig = test::writePrivateBusConfig(env.path("bus"));
    // The daemon's address is printed on its standard output and read back from addressFile below.
    test::ChildProcess bus("/usr/bin/dbus-daemon",
                           {"--config-file=" + busConfig, "--nofork", "--nopidfile", "--print-address=1"},
                           test::ChildProcess::Options{addressFile, "", false});
    std::string address;
    // Polls up to 2000 times, 5 ms apart, which is about 10 seconds, and stops early if the daemon
    // exits.
    for (int i = 0; i < 2000 && address.empty() && bus.running(); ++i) {
        address = test::readFile(addressFile);
        // The address counts only once its newline is written; a partial line is discarded and
        // read again.
        if (address.find('\n') == std::string::npos) address.clear();
        if (address.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    while (!address.empty() && address.back() == '\n') address.pop_back();
    ASSERT_FALSE(address.empty()) << "the private bus did not start";
    // From here on the preferences send their reload signal over this private bus.
    env.set("DBUS_SESSION_BUS_ADDRESS", address);

    ReloadSignalWatcher watcher(address);
    ASSERT_TRUE(watcher.connected());
    reports.clear();
    KdePlasmaProxyPreferences preferences(options());
    ASSERT_TRUE(preferences.setProxiesConfiguration(
        "lo",
        nlohmann::json{{"ProxyAutoConfigEnable", 1}, {"ProxyAutoConfigURLString", "http://127.0.0.1:1/vlx.pac"}}));
    ASSERT_TRUE(preferences.commitChanges());
    ASSERT_TRUE(preferences.applyChanges());
    // The reload signal carries one empty string.
    EXPECT_EQ(watcher.waitFor(1), std::vector<std::string>{""});

    auto snapshot = preferences.desktopProxySnapshot();
    ASSERT_TRUE(snapshot);
    ASSERT_TRUE(preferences.restoreDesktopProxySnapshot(*snapshot));
    // Restoring the snapshot sends a second reload signal, also with an empty string.
    EXPECT_EQ(watcher.waitFor(2), (std::vector<std::string>{"", ""}));
    // With a working bus, nothing is reported.
    EXPECT_TRUE(reports.empty()) << testing::PrintToString(reports);
}

}  // namespace
}  // namespace vlx
