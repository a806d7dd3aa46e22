/*
 * Exercises SystemSettingsManager against in-memory network preferences, scripted authorization
 * and recording doubles for the logger, UI callbacks and login items. It checks the proxy keys
 * each forwarding mode writes per service, the order of lock, set, commit, apply and unlock calls,
 * and how each failure is logged and shown. The fixture builds every manager from PlatformParts
 * and keeps the SharedForwardingState it hands over in state, so tests can read the mode the
 * manager counts as applied. Many tests follow the saved desktop-proxy file at savedPath:
 * switching writes it, going off consults it, and the start-up repair reads it to put back or turn
 * off what an earlier run left.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iostream>

#include <limits.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "doubles/InMemoryDynamicStore.h"
#include "doubles/InMemoryNetworkPreferences.h"
#include "doubles/RecordingLogger.h"
#include "doubles/RecordingLoginItems.h"
#include "doubles/RecordingUICallbacks.h"
#include "doubles/ScriptedAuthorizationServices.h"
#include "doubles/StaticLocalizer.h"
#include "implementations/ForwardingModeWriter.h"
#include "implementations/SystemSettingsManager.h"
#include "platform/desktopproxy/DesktopProxyPreferences.h"
#include "platform/session/AppDirectoryBundle.h"
#include "settings/VlxSettings.h"
#include "support/FullFolder.h"
#include "support/TempEnv.h"

namespace vlx {
namespace {

using json = nlohmann::json;
using Mode = SystemTrafficForwarding;
using Services = platform::IAuthorizationServices;

// Exception list that every GLOBAL write is expected to leave on a service; later PAC and DISABLED
// steps never overwrite it, so the same value is expected in all three steps of the first test.
const json globalExceptions = json::array({"*.local", "169.254.0.0/16", "localhost", "127.0.0.1"});

// Members are rebuilt for each test, and makeManager reads them when it is called, so a test that
// swaps preferences, services, authorization, logger or ui must do so before building its manager.
class SystemSettingsManagerTest : public ::testing::Test {
protected:
    // Four services cover each starting shape: en0 with a foreign key Custom and HTTPEnable 0,
    // wlan0 with an empty dictionary, odd0 whose configuration is an array rather than a
    // dictionary, and lo, a loopback with no configuration, which the first test expects never to
    // be set.
    SystemSettingsManagerTest() {
        preferences->addService({"en0", "en0", platform::InterfaceType::ethernet},
                                json{{"Custom", "kept"}, {"HTTPEnable", 0}});
        preferences->addService({"wlan0", "wlan0", platform::InterfaceType::ieee80211}, json::object());
        preferences->addService({"odd0", "odd0", std::nullopt}, json::array({1, 2}));
        preferences->addService({"lo", "lo", platform::InterfaceType::loopback}, std::nullopt);
    }

    // applied seeds the shared forwarding state and the same pointer is kept in state; with
    // withCallbacks false the manager gets a null UI, so no tooltip can be recorded on failure.
    std::shared_ptr<SystemSettingsManager> makeManager(Mode applied, bool withCallbacks = true) {
        SystemSettingsManager::PlatformParts parts;
        parts.authorization = authorization;
        parts.loginService = loginService;
        parts.loginList = loginList;
        parts.vpnPreferences = preferences->opener();
        parts.dynamicStore = store->opener();
        // The bundle root lies inside the temp env, so applicationPath is expected to be its
        // Contents/bin program, not this test binary.
        parts.appBundle = std::make_shared<platform::AppDirectoryBundle>(env.path("apps/vantrel.app"));
        parts.forwardingState = std::make_shared<SharedForwardingState>(applied);
        parts.savedDesktopProxyPath = savedPath;
        state = parts.forwardingState;
        return std::make_shared<SystemSettingsManager>(logger, localizer, withCallbacks ? ui : nullptr,
                                                       std::move(parts));
    }

    // A session with both desktops' settings, each its own in-memory preferences.
    void useGnomeAndKde(std::shared_ptr<test::InMemoryNetworkPreferences> gnome,
                        std::shared_ptr<test::InMemoryNetworkPreferences> kde) {
        // Replaces services so that each preferences request by name opens both in-memory stores
        // under that name as two parts of one DesktopProxyPreferences, so a single change by the
        // manager reaches both.
        services = std::make_shared<test::ScriptedAuthorizationServices>([gnome, kde](const std::string& name) {
            std::vector<platform::DesktopProxyPreferences::Part> parts;
            parts.push_back({"GNOME", "gnome", gnome->open(name), true});
            parts.push_back({"KDE Plasma", "kde", kde->open(name), true});
            return std::make_unique<platform::DesktopProxyPreferences>(std::move(parts), [](const std::string&) {});
        });
        // authorization must be rebuilt around the new services; the previous helper still refers
        // to the old ones, and makeManager reads this member.
        authorization = std::make_shared<AuthorizationHelper>(services);
    }

    test::TempEnv env;
    // The saved file lives inside the temp env, so tests can create, remove and inspect it freely.
    std::string savedPath = env.path("data/vantrel/saved-desktop-proxy.json");
    std::shared_ptr<test::InMemoryNetworkPreferences> preferences =
        std::make_shared<test::InMemoryNetworkPreferences>();
    // Authorization hands out preferences opened from the same in-memory store, so whatever the
    // manager writes through it is what committed() reads back.
    std::shared_ptr<test::ScriptedAuthorizationServices> services =
        std::make_shared<test::ScriptedAuthorizationServices>(preferences->opener());
    std::shared_ptr<AuthorizationHelper> authorization = std::make_shared<AuthorizationHelper>(services);
    std::shared_ptr<test::RecordingLogger> logger = std::make_shared<test::RecordingLogger>();
    // Only the key used for the failure tooltip is translated; tooltip assertions compare against
    // this exact text.
    std::shared_ptr<test::StaticLocalizer> localizer = std::make_shared<test::StaticLocalizer>(
        std::map<std::string, std::string>{{"SystemTrafficForwardingError", "Proxy settings could not be changed"}});
    std::shared_ptr<test::RecordingUICallbacks> ui = std::make_shared<test::RecordingUICallbacks>();
    // loginService is tried first for autostart; loginList is only asked when loginService returns
    // an error, as the startup test checks.
    std::shared_ptr<test::RecordingLoginItems> loginService = std::make_shared<test::RecordingLoginItems>();
    std::shared_ptr<test::RecordingLoginItems> loginList = std::make_shared<test::RecordingLoginItems>();
    std::shared_ptr<test::InMemoryDynamicStore> store = std::make_shared<test::InMemoryDynamicStore>();
    // Set by makeManager; null until a manager has been built through it.
    std::shared_ptr<SharedForwardingState> state;
};

// Runs GLOBAL, PAC, DISABLED on one manager, so each step starts from what the previous one
// committed; keys a mode does not write stay, which is why PAC and DISABLED still expect the
// GLOBAL exceptions and ExcludeSimpleHostnames.
TEST_F(SystemSettingsManagerTest, EachModeRewritesEveryServiceAndKeepsForeignKeys) {
    auto manager = makeManager(Mode::DISABLED);
    // One switch with the port passed and the full en0 expected afterwards; GLOBAL and PAC use
    // different ports (40440, 40441) so a stale port would show up in the PAC URL.
    struct Step {
        Mode mode;
        int port;
        json en0;
    } steps[] = {
        {Mode::GLOBAL, 40440,
         json{{"Custom", "kept"},
              {"ProxyAutoConfigEnable", 0},
              {"HTTPEnable", 1},
              {"HTTPProxy", "127.0.0.1"},
              {"HTTPPort", 40440},
              {"HTTPSEnable", 1},
              {"HTTPSProxy", "127.0.0.1"},
              {"HTTPSPort", 40440},
              {"SOCKSEnable", 0},
              {"ExcludeSimpleHostnames", 1},
              {"ExceptionsList", globalExceptions}}},
        // PAC keeps what GLOBAL wrote to the exceptions and simple host names.
        {Mode::PAC, 40441,
         json{{"Custom", "kept"},
              {"HTTPEnable", 0},
              {"HTTPSEnable", 0},
              {"SOCKSEnable", 0},
              {"ProxyAutoConfigEnable", 1},
              {"ProxyAutoConfigURLString", "http://127.0.0.1:40441/vlx.pac"},
              {"ExcludeSimpleHostnames", 1},
              {"ExceptionsList", globalExceptions}}},
        // DISABLED with port 0 writes no port anywhere.
        {Mode::DISABLED, 0,
         json{{"Custom", "kept"},
              {"HTTPEnable", 0},
              {"HTTPSEnable", 0},
              {"SOCKSEnable", 0},
              {"ProxyAutoConfigEnable", 0},
              {"ExcludeSimpleHostnames", 1},
              {"ExceptionsList", globalExceptions}}},
    };
    for (const auto& step : steps) {
        // Labels any failure with the mode's raw name.
        SCOPED_TRACE(std::string(rawValue(step.mode)));
        // Nothing saved: off means no proxy (a saved configuration is put back instead).
        if (step.mode == Mode::DISABLED) std::filesystem::remove(savedPath);
        // Each step must succeed before its result is compared, or the later expectations would be
        // read against a half-written store.
        ASSERT_TRUE(manager->setSystemTrafficForwarding(step.mode, step.port));
        EXPECT_EQ(preferences->committed("en0"), step.en0);
        // A service without a configuration, or with one that is not a dictionary, starts empty.
        json fresh = step.en0;
        fresh.erase("Custom");
        EXPECT_EQ(preferences->committed("wlan0"), fresh);
        EXPECT_EQ(preferences->committed("odd0"), fresh);
        // state follows every successful switch.
        EXPECT_EQ(state->current(), step.mode);
    }
    // lo, added with no configuration, is never set in any of the three steps.
    EXPECT_EQ(preferences->count("set:lo"), 0u) << "a service without proxies is skipped";
    // None of the successful switches shows a tooltip.
    EXPECT_TRUE(ui->toolTips().empty());
}

// Beyond one log line per switch, checks the preferences call trace across three switches on one
// manager.
TEST_F(SystemSettingsManagerTest, LogsOneSuccessLinePerModeName) {
    auto manager = makeManager(Mode::DISABLED);
    ASSERT_TRUE(manager->setSystemTrafficForwarding(Mode::GLOBAL, 40440));
    ASSERT_TRUE(manager->setSystemTrafficForwarding(Mode::PAC, 40440));
    ASSERT_TRUE(manager->setSystemTrafficForwarding(Mode::DISABLED, 0));
    EXPECT_EQ(logger->messages(), (std::vector<std::string>{
                                      "Traffic forwarding settings updated successfully (global system proxy)",
                                      "Traffic forwarding settings updated successfully (PAC)",
                                      "Restored the desktop's own proxy settings",
                                      "Traffic forwarding settings updated successfully (disabled)",
                                  }));
    // Lock, every service with proxies, commit, apply, unlock: in that order, each time.
    // The desktop's own configuration is read before the first change and put back at the end.
    std::vector<std::string> services{"set:en0", "set:wlan0", "set:odd0", "commit", "apply", "unlock"};
    // First switch: after opening and locking, the desktop's own configuration is snapshotted
    // before any service is set.
    std::vector<std::string> expected{"open:vantrel", "lock", "snapshot"};
    expected.insert(expected.end(), services.begin(), services.end());
    // GLOBAL to PAC takes no new snapshot; the one from the first switch stays saved.
    expected.insert(expected.end(), {"open:vantrel", "lock"});
    expected.insert(expected.end(), services.begin(), services.end());
    // Going off snapshots, then restores instead of setting each service, then applies and
    // unlocks; no commit appears for this step.
    expected.insert(expected.end(), {"open:vantrel", "lock", "snapshot", "restore", "apply", "unlock"});
    EXPECT_EQ(preferences->calls(), expected);
}

// With DISABLED already applied, both the sync call and the async one (even with port 40440)
// return true without opening preferences, asking for authorization or logging anything.
TEST_F(SystemSettingsManagerTest, DisabledWhileDisabledTouchesNothing) {
    auto manager = makeManager(Mode::DISABLED);
    EXPECT_TRUE(manager->setSystemTrafficForwarding(Mode::DISABLED, 0));
    EXPECT_TRUE(manager->setSystemTrafficForwardingAsync(Mode::DISABLED, 40440).get());
    EXPECT_TRUE(preferences->calls().empty());
    EXPECT_TRUE(services->calls().empty());
    EXPECT_TRUE(logger->messages().empty());
}

// Here the shared record is not passed in PlatformParts; with a stored GLOBAL or PAC, the first
// DISABLED still commits, so the applied mode comes from the stored setting.
TEST_F(SystemSettingsManagerTest, ManagerBuiltWhileStoredModeIsOnWritesItsFirstDisabled) {
    for (Mode stored : {Mode::GLOBAL, Mode::PAC}) {
        SCOPED_TRACE(std::string(rawValue(stored)));
        // Stores the mode first, then resets the process-wide shared state so the manager built
        // next starts from that stored mode.
        VlxSettings::load()->setSystemTrafficForwarding(stored);
        SharedForwardingState::resetProcessWideForTesting();
        SystemSettingsManager::PlatformParts parts;
        parts.authorization = authorization;
        auto manager = std::make_shared<SystemSettingsManager>(logger, localizer, nullptr, std::move(parts));
        preferences->clearCalls();
        EXPECT_TRUE(manager->setSystemTrafficForwarding(Mode::DISABLED, 0));
        EXPECT_EQ(preferences->count("commit"), 1u);
        // DISABLED over wlan0's empty dictionary writes just the four enable keys, each set to 0.
        EXPECT_EQ(preferences->committed("wlan0"),
                  (json{{"HTTPEnable", 0}, {"HTTPSEnable", 0}, {"SOCKSEnable", 0}, {"ProxyAutoConfigEnable", 0}}));
        // The second DISABLED finds the shared record already off.
        preferences->clearCalls();
        EXPECT_TRUE(manager->setSystemTrafficForwarding(Mode::DISABLED, 0));
        EXPECT_TRUE(preferences->calls().empty());
    }
    // Reset once more so later tests do not inherit the stored mode through the process-wide
    // state.
    SharedForwardingState::resetProcessWideForTesting();
}

// The first switch away from DISABLED asks for authorization ahead of requesting the preferences;
// dialogs counts the prompts shown across both requests.
TEST_F(SystemSettingsManagerTest, FirstChangeAwayFromDisabledAsksAheadOncePerManager) {
    struct Case {
        const char* name;
        int verifyStatus;
        size_t dialogsAfterFirst;
    } cases[] = {
        // The request ahead is reused for the preferences while it still verifies.
        {"authorization holds", Services::success, 1},
        // Otherwise the preferences ask again at once.
        {"authorization lapsed", Services::denied, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        services = std::make_shared<test::ScriptedAuthorizationServices>(preferences->opener());
        // Scripts what verifying the authorization held from the earlier request returns.
        services->setVerifyStatus(c.verifyStatus);
        authorization = std::make_shared<AuthorizationHelper>(services);
        // Rebuilt per case so dialog and request counts start from zero.
        auto manager = makeManager(Mode::DISABLED);

        ASSERT_TRUE(manager->setSystemTrafficForwarding(Mode::GLOBAL, 40440));
        // success reuses the earlier grant, 1 dialog; denied makes the preferences request prompt
        // again, 2 dialogs.
        EXPECT_EQ(services->dialogs(), c.dialogsAfterFirst);
        EXPECT_EQ(services->count("authorizedPreferences"), 1u);

        // Later changes, also a return from DISABLED, ask only for the preferences.
        ASSERT_TRUE(manager->setSystemTrafficForwarding(Mode::DISABLED, 0));
        ASSERT_TRUE(manager->setSystemTrafficForwarding(Mode::PAC, 40440));
        // One authorizedPreferences request per switch: three switches, three requests.
        EXPECT_EQ(services->count("authorizedPreferences"), 3u);
        // The dialog count is only pinned where the grant verifies; with a lapsed grant, later
        // requests may prompt as well.
        if (c.verifyStatus == Services::success) {
            EXPECT_EQ(services->dialogs(), 1u);
        }
    }
}

// Breaks one stage at a time and tries three transitions for each; every failure logs exactly its
// own line, leaves state at the starting mode, and warns only when the target is not DISABLED.
TEST_F(SystemSettingsManagerTest, FailuresLogTheirLineKeepTheRecordAndWarnOnlyWhenTurningOn) {
    struct Case {
        const char* name;
        std::function<void(test::InMemoryNetworkPreferences&, test::ScriptedAuthorizationServices&)> breakIt;
        const char* logLine;
        // Whether the failing stage comes after the lock was taken, so unlock is still expected to
        // run once.
        bool lockTaken;
    } cases[] = {
        {"authorization refused",
         [](auto&, auto& s) {
             // Two denied answers are scripted for the authorization requests that follow.
             s.scriptRequests({Services::denied, Services::denied});
         },
         "Failed to create authorized preferences for proxy settings", false},
        {"no preferences", [](auto& p, auto&) { p.failOpen(true); },
         "Failed to create authorized preferences for proxy settings", false},
        {"lock", [](auto& p, auto&) { p.failLock(true); }, "Failed to change system network settings", false},
        {"services", [](auto& p, auto&) { p.failServices(true); }, "Failed to get network services", true},
        {"commit", [](auto& p, auto&) { p.failCommit(true); }, "Failed to commit traffic forwarding settings change",
         true},
        {"apply", [](auto& p, auto&) { p.failApply(true); }, "Failed to apply network settings change", true},
    };
    for (const auto& c : cases) {
        // The transitions cover turning on, moving between two on modes, and turning off.
        for (auto [from, to] : {std::pair{Mode::DISABLED, Mode::GLOBAL}, std::pair{Mode::GLOBAL, Mode::PAC},
                                std::pair{Mode::PAC, Mode::DISABLED}}) {
            SCOPED_TRACE(std::string(c.name) + " " + std::string(rawValue(from)) + " -> " + std::string(rawValue(to)));
            // Fresh doubles and no saved file each round, so logs, tooltips and call counts hold
            // only this attempt; en0 is expected to read back as an empty object unless a commit
            // went through.
            preferences = std::make_shared<test::InMemoryNetworkPreferences>();
            preferences->addService({"en0", "en0", platform::InterfaceType::ethernet});
            services = std::make_shared<test::ScriptedAuthorizationServices>(preferences->opener());
            authorization = std::make_shared<AuthorizationHelper>(services);
            logger = std::make_shared<test::RecordingLogger>();
            ui = std::make_shared<test::RecordingUICallbacks>();
            std::filesystem::remove(savedPath);
            // from seeds the applied mode, so PAC to DISABLED does a real write instead of being
            // short-cut.
            auto manager = makeManager(from);
            c.breakIt(*preferences, *services);

            // Stdout is captured and dropped around the failing call.
            testing::internal::CaptureStdout();
            EXPECT_FALSE(manager->setSystemTrafficForwarding(to, 40440));
            testing::internal::GetCapturedStdout();

            EXPECT_EQ(logger->messages(), std::vector<std::string>{c.logLine});
            // A failed switch never moves the shared record.
            EXPECT_EQ(state->current(), from);
            EXPECT_EQ(preferences->count("unlock"), c.lockTaken ? 1u : 0u);
            // Only a failed apply comes after a commit, which stays.
            EXPECT_EQ(preferences->committed("en0") == json::object(), std::string(c.name) != "apply");
            // A failed switch to DISABLED shows no warning; the two others show exactly one.
            if (to == Mode::DISABLED) {
                EXPECT_TRUE(ui->toolTips().empty());
            } else {
                EXPECT_EQ(ui->toolTips(),
                          (std::vector<std::pair<std::string, int>>{
                              {"Proxy settings could not be changed", static_cast<int>(ToolTipType::warning)}}));
            }
        }
    }
}

// Without callbacks a failed switch only logs; the commit failure here happens on a first change,
// so its saved file is removed with it.
TEST_F(SystemSettingsManagerTest, ManagerWithoutCallbacksShowsNothingOnFailure) {
    auto manager = makeManager(Mode::DISABLED, false);
    preferences->failCommit(true);
    EXPECT_FALSE(manager->setSystemTrafficForwarding(Mode::GLOBAL, 40440));
    EXPECT_TRUE(ui->toolTips().empty());
    // The failed GLOBAL wrote nothing: its saved file went with it, and nothing is left to
    // put back, so DISABLED is short-cut.
    EXPECT_FALSE(std::filesystem::exists(savedPath));
    preferences->clearCalls();
    // state still says DISABLED after the failed GLOBAL, so this call touches no preferences.
    EXPECT_TRUE(manager->setSystemTrafficForwarding(Mode::DISABLED, 0));
    EXPECT_TRUE(preferences->calls().empty());
}

// A set that fails for one service is logged once and does not fail the switch: en0 keeps its
// earlier committed value while wlan0 gets port 40440.
TEST_F(SystemSettingsManagerTest, OneServiceThatCannotBeStoredIsLoggedAndTheOthersStillWritten) {
    preferences->failSetFor("en0");
    auto manager = makeManager(Mode::DISABLED);
    EXPECT_TRUE(manager->setSystemTrafficForwarding(Mode::GLOBAL, 40440));
    EXPECT_EQ(logger->count("Failed to set network configuration for service"), 1u);
    EXPECT_EQ(logger->count("Traffic forwarding settings updated successfully (global system proxy)"), 1u);
    EXPECT_EQ(preferences->committed("en0"), (json{{"Custom", "kept"}, {"HTTPEnable", 0}}));
    EXPECT_EQ(preferences->committed("wlan0")["HTTPPort"], 40440);
}

// With no services the trace goes from snapshot straight to commit, apply and unlock, and the
// switch still succeeds with its usual log line.
TEST_F(SystemSettingsManagerTest, NoServicesStillCommitsAppliesAndSucceeds) {
    preferences = std::make_shared<test::InMemoryNetworkPreferences>();
    services = std::make_shared<test::ScriptedAuthorizationServices>(preferences->opener());
    authorization = std::make_shared<AuthorizationHelper>(services);
    auto manager = makeManager(Mode::DISABLED);
    EXPECT_TRUE(manager->setSystemTrafficForwarding(Mode::PAC, 40440));
    EXPECT_EQ(preferences->calls(),
              (std::vector<std::string>{"open:vantrel", "lock", "snapshot", "commit", "apply", "unlock"}));
    EXPECT_EQ(logger->messages(), std::vector<std::string>{"Traffic forwarding settings updated successfully (PAC)"});
}

TEST_F(SystemSettingsManagerTest, AMissingLoggerOrLocalizerIsRefusedAtConstruction) {
    // Without them the first failure would crash instead of being reported.
    const struct {
        bool withLogger;
        bool withLocalizer;
    } cases[] = {{false, true}, {true, false}, {false, false}};
    for (const auto& c : cases) {
        SystemSettingsManager::PlatformParts parts;
        parts.authorization = authorization;
        parts.forwardingState = std::make_shared<SharedForwardingState>(Mode::DISABLED);
        // A null logger or localizer throws std::invalid_argument at construction; the flags
        // streamed after the check name the failing case.
        EXPECT_THROW(SystemSettingsManager(c.withLogger ? logger : nullptr, c.withLocalizer ? localizer : nullptr, ui,
                                           std::move(parts)),
                     std::invalid_argument)
            << c.withLogger << c.withLocalizer;
    }
}

// Autostart goes to loginService first; only when that returns an error is the same add or remove
// sent to loginList, and only loginService's error is logged, as its message text.
TEST_F(SystemSettingsManagerTest, StartupTriesTheEntryAndFallsBackToTheListOnlyWhenItFails) {
    // The bundle's Contents/bin program under the temp env, the path both login recorders are
    // expected to receive.
    const std::string program = env.path("apps/vantrel.app/Contents/bin/vantrel");
    struct Case {
        bool enabled;
        std::error_code serviceError;
        std::vector<std::string> log;
        std::vector<std::string> listRequests;
    } cases[] = {
        {true, {}, {}, {}},
        {false, {}, {}, {}},
        {true,
         std::make_error_code(std::errc::permission_denied),
         {"Failed to update autostart: Permission denied"},
         {"add " + program}},
        {false,
         std::make_error_code(std::errc::no_such_file_or_directory),
         {"Failed to update autostart: No such file or directory"},
         {"remove " + program}},
    };
    // Fresh recorders and logger per case, because makeManager takes the current members.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.enabled) + " " + c.serviceError.message());
        logger = std::make_shared<test::RecordingLogger>();
        loginService = std::make_shared<test::RecordingLoginItems>();
        loginList = std::make_shared<test::RecordingLoginItems>();
        loginService->failWith(c.serviceError);
        loginList->failWith(std::make_error_code(std::errc::io_error));  // never reported
        auto manager = makeManager(Mode::DISABLED);
        manager->setStartup(c.enabled);
        EXPECT_EQ(loginService->requests(), std::vector<std::string>{(c.enabled ? "add " : "remove ") + program});
        EXPECT_EQ(loginList->requests(), c.listRequests);
        EXPECT_EQ(logger->messages(), c.log);
    }
}

// An empty bundle path makes applicationPath fall back to the running executable, read here
// through /proc/self/exe; a bundle root gives its Contents/bin program instead.
TEST_F(SystemSettingsManagerTest, ApplicationPathFallsBackToThisExecutableOutsideABundle) {
    SystemSettingsManager::PlatformParts parts;
    parts.authorization = authorization;
    parts.forwardingState = std::make_shared<SharedForwardingState>(Mode::DISABLED);
    parts.appBundle = std::make_shared<platform::AppDirectoryBundle>("");
    auto manager = std::make_shared<SystemSettingsManager>(logger, localizer, nullptr, std::move(parts));
    // readlink writes no terminator, so the buffer is zeroed and one byte is left free for it.
    char self[PATH_MAX] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    EXPECT_EQ(manager->applicationPath(), std::string(self));
    // A second manager from makeManager, whose bundle is under the temp env.
    EXPECT_EQ(makeManager(Mode::DISABLED)->applicationPath(), env.path("apps/vantrel.app/Contents/bin/vantrel"));
}

// VPN questions are answered by the detector: tun0 is a vpn-type service and the dynamic store
// gives it one address, so both the sync and async checks report connected and each logs a
// detection line.
TEST_F(SystemSettingsManagerTest, VpnQuestionsGoToItsDetector) {
    preferences->addService({"tun0", "tun0", platform::InterfaceType::vpn});
    store->setInterface("tun0", json::array({"10.8.0.2"}));
    auto manager = makeManager(Mode::DISABLED);
    EXPECT_TRUE(manager->isVpnConnected());
    EXPECT_TRUE(manager->isVpnConnectedAsync().get());
    EXPECT_EQ(manager->getVpnStatus(),
              (json{{"connected", true}, {"interfaces", {"tun0"}}, {"type", "ipsec"}, {"addresses", {"10.8.0.2"}}}));
    // The detector logs to the manager's logger.
    EXPECT_EQ(logger->messages(), (std::vector<std::string>{"VPN connection detected", "VPN connection detected"}));
}

// GLOBAL as forwarding sets it at 40440.
const json globalHere = json{{"HTTPEnable", 1},  {"HTTPProxy", "127.0.0.1"},  {"HTTPPort", 40440},
                             {"HTTPSEnable", 1}, {"HTTPSProxy", "127.0.0.1"}, {"HTTPSPort", 40440}};

// A company proxy of the user's own, as the system-settings dialog leaves it.
const json usersOwn = json{{"Custom", "kept"},
                           {"HTTPEnable", 1},
                           {"HTTPProxy", "proxy.example.test"},
                           {"HTTPPort", 3128},
                           {"HTTPSEnable", 1},
                           {"HTTPSProxy", "proxy.example.test"},
                           {"HTTPSPort", 3128},
                           {"ProxyAutoConfigEnable", 0},
                           {"ExceptionsList", {"intranet.example.test"}}};

// The user's own configuration is snapshotted once at the first switch, kept across GLOBAL to PAC,
// and restored key for key when forwarding goes off; wlan0, which started empty, goes back to an
// empty object.
TEST_F(SystemSettingsManagerTest, TheUsersOwnProxyIsSavedOnceAndPutBackWhenForwardingGoesOff) {
    preferences->setCommitted("en0", usersOwn);
    auto manager = makeManager(Mode::DISABLED);
    ASSERT_TRUE(manager->setSystemTrafficForwarding(Mode::GLOBAL, 40440));
    EXPECT_EQ(preferences->committed("en0")["HTTPProxy"], "127.0.0.1");
    // The saved file exists as soon as the first switch succeeds.
    ASSERT_TRUE(std::filesystem::exists(savedPath));
    // A change between our own modes keeps what was saved before the first one.
    ASSERT_TRUE(manager->setSystemTrafficForwarding(Mode::PAC, 40440));
    // One snapshot in the call trace across both switches.
    EXPECT_EQ(preferences->count("snapshot"), 1u);

    ASSERT_TRUE(manager->setSystemTrafficForwarding(Mode::DISABLED, 0));
    EXPECT_EQ(preferences->committed("en0"), usersOwn);
    EXPECT_EQ(preferences->committed("wlan0"), json::object());
    EXPECT_FALSE(std::filesystem::exists(savedPath)) << "the file goes once restored";
    EXPECT_EQ(state->current(), Mode::DISABLED);
}

// When putting the saved configuration back fails, going off still succeeds, leaves en0 with
// HTTPEnable 0 and not pointing at port 40440, logs where the settings remain and keeps the file.
TEST_F(SystemSettingsManagerTest, WhatCannotBePutBackEndsWithNoProxyAndALogLine) {
    struct Case {
        const char* name;
        std::function<void()> breakIt;
        std::string logLine;
        bool savedAfterwards;
    } cases[] = {
        // The file stays for the next start to try again.
        {"restore refused", [&] { preferences->failRestore(true); },
         "Failed to restore the desktop's own proxy settings; they stay saved in " + savedPath, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh preferences holding usersOwn on en0 and no saved file, so the first GLOBAL takes a
        // real snapshot to fail restoring later.
        preferences = std::make_shared<test::InMemoryNetworkPreferences>();
        preferences->addService({"en0", "en0", platform::InterfaceType::ethernet}, usersOwn);
        services = std::make_shared<test::ScriptedAuthorizationServices>(preferences->opener());
        authorization = std::make_shared<AuthorizationHelper>(services);
        logger = std::make_shared<test::RecordingLogger>();
        std::filesystem::remove(savedPath);
        auto manager = makeManager(Mode::DISABLED);
        // Broken after construction and before either switch.
        c.breakIt();
        ASSERT_TRUE(manager->setSystemTrafficForwarding(Mode::GLOBAL, 40440));
        ASSERT_TRUE(manager->setSystemTrafficForwarding(Mode::DISABLED, 0));
        // On failure the message prints every logged line.
        EXPECT_EQ(logger->count(c.logLine), 1u) << testing::PrintToString(logger->messages());
        EXPECT_EQ(preferences->committed("en0")["HTTPEnable"], 0);
        EXPECT_FALSE(ForwardingModeWriter::pointsAtLocalProxy(preferences->committed("en0"), 40440));
        EXPECT_EQ(std::filesystem::exists(savedPath), c.savedAfterwards);
    }
}

// When the user's settings cannot be read or saved, GLOBAL and PAC both fail before anything is
// committed, each attempt logs the cause and warns, and the DISABLED that follows is short-cut.
TEST_F(SystemSettingsManagerTest, NothingIsSwitchedWhileTheUsersOwnSettingsCannotBeSaved) {
    const std::string folder = env.path("data/vantrel");
    // The expected log line for each folder failure, built from the error text the case should
    // produce.
    const auto saveFailed = [&](const std::string& cause) {
        return "Failed to save the desktop's own proxy settings to " + savedPath + ": " + cause +
               "; the desktop's proxy settings stay as they are";
    };
    struct Case {
        const char* name;
        // Makes the settings or the folder unusable; false (with the reason in skipped)
        // where this machine cannot.
        std::function<bool(std::string& skipped)> breakIt;
        std::string logLine;
    } cases[] = {
        {"the desktop's own settings cannot be read",
         [&](std::string&) {
             preferences->failSnapshot(true);
             return true;
         },
         "Failed to read the desktop's own proxy settings; the desktop's proxy settings stay as they are"},
        {"a file where the data folder should be",
         [&](std::string&) {
             // A regular file at the data folder path makes saving fail with Not a directory.
             test::writeFile(folder, "not a folder");
             return true;
         },
         saveFailed("Not a directory")},
        {"a data folder without write permission",
         [&](std::string& skipped) {
             // 0500 leaves read and execute only; where the process can still write (as root), the
             // case reports a skip instead of running.
             std::filesystem::create_directories(folder);
             ::chmod(folder.c_str(), 0500);
             // Permissions do not stop root.
             if (::access(folder.c_str(), W_OK) == 0) skipped = "running as root";
             return skipped.empty();
         },
         saveFailed("Permission denied")},
        {"a full data folder", nullptr, saveFailed("No space left on device")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with no data folder at all.
        std::filesystem::remove_all(env.path("data"));
        std::unique_ptr<test::FullFolder> full;
        std::string skipped;
        if (c.breakIt) {
            if (!c.breakIt(skipped)) {
                std::cout << "[ SKIPPED  ] " << c.name << ": " << skipped << "\n";
                continue;
            }
        } else {
            // FullFolder makes the data folder run out of space; where this machine cannot arrange
            // that, the case is skipped with the reason it gives.
            full = std::make_unique<test::FullFolder>(folder);
            if (!full->available()) {
                std::cout << "[ SKIPPED  ] " << c.name << ": " << full->reason() << "\n";
                continue;
            }
        }
        // usersOwn is set before the manager exists, so any commit would show as a change to it.
        preferences->setCommitted("en0", usersOwn);
        logger = std::make_shared<test::RecordingLogger>();
        ui = std::make_shared<test::RecordingUICallbacks>();
        auto manager = makeManager(Mode::DISABLED);
        preferences->clearCalls();

        for (Mode mode : {Mode::GLOBAL, Mode::PAC}) {
            EXPECT_FALSE(manager->setSystemTrafficForwarding(mode, 40440));
        }
        EXPECT_EQ(preferences->committed("en0"), usersOwn);
        EXPECT_EQ(preferences->count("commit"), 0u) << "nothing written to the desktop";
        EXPECT_EQ(state->current(), Mode::DISABLED);
        EXPECT_FALSE(std::filesystem::exists(savedPath));
        // Two failed attempts, two identical log lines.
        EXPECT_EQ(logger->count(c.logLine), 2u) << testing::PrintToString(logger->messages());
        // Shown as a switch that failed.
        EXPECT_EQ(ui->toolTips(),
                  (std::vector<std::pair<std::string, int>>(
                      2, {"Proxy settings could not be changed", static_cast<int>(ToolTipType::warning)})));
        // Quitting leaves the user's own settings alone too.
        EXPECT_TRUE(manager->setSystemTrafficForwarding(Mode::DISABLED, 0));
        EXPECT_EQ(preferences->committed("en0"), usersOwn);
        EXPECT_EQ(preferences->count("commit"), 0u);
        // Undo each breakage so the next case starts clean: release the full folder, give back
        // write permission, let snapshots succeed.
        full.reset();
        ::chmod(folder.c_str(), 0700);
        preferences->failSnapshot(false);
    }
}

// en0 already holds a PAC URL of the local proxy at another port; it counts as ours, so no
// desktopProxy is saved, and going off turns PAC off and drops the URL instead of restoring it.
TEST_F(SystemSettingsManagerTest, AConfigurationThatAlreadyPointsHereIsNotSaved) {
    preferences->setCommitted(
        "en0", json{{"ProxyAutoConfigEnable", 1}, {"ProxyAutoConfigURLString", "http://127.0.0.1:40999/vlx.pac"}});
    auto manager = makeManager(Mode::DISABLED);
    ASSERT_TRUE(manager->setSystemTrafficForwarding(Mode::GLOBAL, 40440));
    // Only the record of what was set is kept.
    EXPECT_FALSE(json::parse(test::readFile(savedPath)).contains("desktopProxy"));
    ASSERT_TRUE(manager->setSystemTrafficForwarding(Mode::DISABLED, 0));
    EXPECT_FALSE(std::filesystem::exists(savedPath));
    EXPECT_EQ(preferences->committed("en0")["ProxyAutoConfigEnable"], 0);
    EXPECT_FALSE(preferences->committed("en0").contains("ProxyAutoConfigURLString"));
}

// Each text fails to read as a saved file: not JSON, no keys, a record that is an array, a port of
// 70000 (above 65535), and a desktopProxy with nothing in it.
TEST_F(SystemSettingsManagerTest, AnUnreadableSavedFileIsKeptAsideAndOffStillTurnsTheProxyOff) {
    const std::string unreadable[] = {
        "{not json",
        "{}",
        R"({"setByForwarding": []})",
        R"({"setByForwarding": {"gnome": [{"mode": "global", "host": "127.0.0.1", "port": 70000}]}})",
        R"({"setByForwarding": {"gnome": [{"mode": "disabled"}]}, "desktopProxy": {}})",
    };
    for (const auto& text : unreadable) {
        SCOPED_TRACE(text);
        logger = std::make_shared<test::RecordingLogger>();
        // wlan0 points here, so the DISABLED below has something to turn off.
        preferences->setCommitted("wlan0", globalHere);
        // The applied mode is GLOBAL, so DISABLED does a real write; the file is written after
        // construction.
        auto manager = makeManager(Mode::GLOBAL);
        test::writeFile(savedPath, text);
        ASSERT_TRUE(manager->setSystemTrafficForwarding(Mode::DISABLED, 0));
        EXPECT_EQ(preferences->committed("wlan0")["HTTPEnable"], 0);
        // The first line is checked as a prefix with rfind(prefix, 0) == 0, because the text after
        // .corrupt- varies per run.
        ASSERT_EQ(logger->messages().size(), 2u);
        EXPECT_EQ(logger->messages()[0].rfind("The saved desktop proxy settings " + savedPath +
                                                  " are unreadable; kept as " + savedPath + ".corrupt-",
                                              0),
                  0u)
            << logger->messages()[0];
        // The unreadable file was moved aside, not left in place.
        EXPECT_FALSE(std::filesystem::exists(savedPath));
    }
}

TEST_F(SystemSettingsManagerTest, RecognisesSettingsThatPointAtTheLocalProxy) {
    struct Case {
        const char* name;
        json configuration;
        bool ours;
    } cases[] = {
        {"our PAC URL",
         json{{"ProxyAutoConfigEnable", 1}, {"ProxyAutoConfigURLString", "http://127.0.0.1:40440/vlx.pac"}}, true},
        {"our PAC URL at another port",
         json{{"ProxyAutoConfigEnable", 1}, {"ProxyAutoConfigURLString", "http://127.0.0.1:1234/vlx.pac"}}, true},
        {"our PAC URL switched off",
         json{{"ProxyAutoConfigEnable", 0}, {"ProxyAutoConfigURLString", "http://127.0.0.1:40440/vlx.pac"}}, false},
        {"someone else's PAC",
         json{{"ProxyAutoConfigEnable", 1}, {"ProxyAutoConfigURLString", "http://wpad.example.test/wpad.dat"}}, false},
        {"our PAC path without a port",
         json{{"ProxyAutoConfigEnable", 1}, {"ProxyAutoConfigURLString", "http://127.0.0.1:/vlx.pac"}}, false},
        {"our PAC path on another host",
         json{{"ProxyAutoConfigEnable", 1}, {"ProxyAutoConfigURLString", "http://127.0.0.10:40440/vlx.pac"}}, false},
        {"another local PAC path",
         json{{"ProxyAutoConfigEnable", 1}, {"ProxyAutoConfigURLString", "http://127.0.0.1:40440/proxy.pac"}}, false},
        {"HTTP at the port", json{{"HTTPEnable", 1}, {"HTTPProxy", "127.0.0.1"}, {"HTTPPort", 40440}}, true},
        {"HTTPS only at the port", json{{"HTTPSEnable", 1}, {"HTTPSProxy", "127.0.0.1"}, {"HTTPSPort", 40440}}, true},
        {"127.0.0.1 at another port", json{{"HTTPEnable", 1}, {"HTTPProxy", "127.0.0.1"}, {"HTTPPort", 3128}}, false},
        {"disabled HTTP at the port", json{{"HTTPEnable", 0}, {"HTTPProxy", "127.0.0.1"}, {"HTTPPort", 40440}}, false},
        {"the user's own", usersOwn, false},
        {"not a dictionary", json::array({1, 2}), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ForwardingModeWriter::pointsAtLocalProxy(c.configuration, 40440), c.ours) << c.name;
    }
}

// PAC as forwarding writes it at port 40440.
const json pacHere = json{{"ProxyAutoConfigEnable", 1}, {"ProxyAutoConfigURLString", "http://127.0.0.1:40440/vlx.pac"}};
// What DISABLED leaves on a service that had no keys of its own.
const json turnedOff = json{{"HTTPEnable", 0}, {"HTTPSEnable", 0}, {"SOCKSEnable", 0}, {"ProxyAutoConfigEnable", 0}};
// Record entries as kept for one change each, GLOBAL and PAC at 40440.
const json recordedGlobal = json{{"mode", "global"}, {"host", "127.0.0.1"}, {"port", 40440}};
const json recordedPac = json{{"mode", "pac"}, {"pacURL", "http://127.0.0.1:40440/vlx.pac"}};

// The saved file as forwarding leaves it: the user's own settings of the session's one
// desktop (null: none) and the
// record of what was set on each desktop (null: a file of a version that kept none).
json savedFile(const json& snapshot, const json& record) {
    json file = json::object();
    // The snapshot goes under desktopProxy.desktop; passing null leaves that key, or
    // setByForwarding, out of the file.
    if (!snapshot.is_null()) file["desktopProxy"] = json{{"desktop", snapshot}};
    if (!record.is_null()) file["setByForwarding"] = record;
    return file;
}

// A refused first commit leaves no file; afterwards each change is appended to setByForwarding
// before it is made, even one whose commit fails, so the record holds PAC, GLOBAL at 40441 and
// GLOBAL at 40440 in that order.
TEST_F(SystemSettingsManagerTest, TheRecordKeepsEveryValueSetUntilForwardingGoesOff) {
    preferences->setCommitted("en0", usersOwn);
    auto manager = makeManager(Mode::DISABLED);
    // A first change whose commit was refused wrote nothing: no file stays behind.
    preferences->failCommit(true);
    EXPECT_FALSE(manager->setSystemTrafficForwarding(Mode::GLOBAL, 40440));
    EXPECT_FALSE(std::filesystem::exists(savedPath));
    preferences->failCommit(false);
    ASSERT_TRUE(manager->setSystemTrafficForwarding(Mode::PAC, 40440));
    // Written before the change: a commit that fails after the first may still have changed something.
    preferences->failCommit(true);
    EXPECT_FALSE(manager->setSystemTrafficForwarding(Mode::GLOBAL, 40441));
    preferences->failCommit(false);
    ASSERT_TRUE(manager->setSystemTrafficForwarding(Mode::GLOBAL, 40440));
    auto file = json::parse(test::readFile(savedPath));
    // The snapshot taken at the first successful switch holds all four services as they were,
    // including lo as null.
    EXPECT_EQ(file["desktopProxy"],
              (json{{"desktop",
                     {{"en0", usersOwn}, {"wlan0", json::object()}, {"odd0", json::array({1, 2})}, {"lo", nullptr}}}}));
    EXPECT_EQ(
        file["setByForwarding"],
        (json{{"desktop",
               {recordedPac, json{{"mode", "global"}, {"host", "127.0.0.1"}, {"port", 40441}}, recordedGlobal}}}));
    // And what each change writes, key for key, in the desktop's own terms.
    ASSERT_EQ(file["writtenByForwarding"]["desktop"].size(), 3u) << file.dump();
    EXPECT_EQ(file["writtenByForwarding"]["desktop"][0]["en0"]["ProxyAutoConfigURLString"],
              "http://127.0.0.1:40440/vlx.pac");
    EXPECT_EQ(file["writtenByForwarding"]["desktop"][1]["en0"]["HTTPPort"], 40441);
    ASSERT_TRUE(manager->setSystemTrafficForwarding(Mode::DISABLED, 0));
    // Going off removes the file with every record in it.
    EXPECT_FALSE(std::filesystem::exists(savedPath));
}

// What an earlier run left behind, repaired at start-up.
TEST_F(SystemSettingsManagerTest, StartUpRepairPutsBackOrTurnsOffOnlyWhatIsOurs) {
    // Each case sets en0 as an earlier run left it and writes or removes the saved file; repair
    // restores a saved snapshot, turns off only settings matching a recorded value for this
    // session's desktop (or, with no file, the stored mode at the stored port), and leaves
    // anything else alone.
    const std::vector<std::string> restored{"Restored the desktop's own proxy settings"};
    const std::vector<std::string> off{
        "The system proxy still points at the local proxy of an earlier run; turning it off",
        "Traffic forwarding settings updated successfully (disabled)"};
    const json localOther = json{{"HTTPEnable", 1}, {"HTTPProxy", "127.0.0.1"}, {"HTTPPort", 3128}};
    struct Case {
        const char* name;
        json saved;   // the file; null: none
        Mode stored;  // the mode the new process finds stored
        json left;    // en0 as the earlier run left it
        json repaired;
        std::vector<std::string> log;
    } cases[] = {
        {"saved configuration", savedFile(json{{"en0", usersOwn}}, json{{"desktop", {recordedGlobal}}}), Mode::DISABLED,
         globalHere, usersOwn, restored},
        {"saved by an older version", savedFile(json{{"en0", usersOwn}}, nullptr), Mode::GLOBAL, globalHere, usersOwn,
         restored},
        // The stored port is 40441 since: the record still knows 40440.
        {"GLOBAL at a port changed since", savedFile(nullptr, json{{"desktop", {recordedGlobal}}}), Mode::DISABLED,
         globalHere, turnedOff, off},
        {"our PAC", savedFile(nullptr, json{{"desktop", {recordedGlobal, recordedPac}}}), Mode::PAC, pacHere, turnedOff,
         off},
        {"changed by the user since",
         savedFile(nullptr, json{{"desktop", {recordedGlobal}}}),
         Mode::GLOBAL,
         usersOwn,
         usersOwn,
         {}},
        {"a PAC the record does not hold",
         savedFile(nullptr, json{{"desktop", {recordedGlobal}}}),
         Mode::PAC,
         pacHere,
         pacHere,
         {}},
        {"recorded for another desktop",
         savedFile(nullptr, json{{"kde", {recordedGlobal}}}),
         Mode::GLOBAL,
         globalHere,
         globalHere,
         {}},
        // Nothing saved, "disabled" stored: a proxy of the user's own at the stored port.
        {"no file, disabled stored",
         nullptr,
         Mode::DISABLED,
         json{{"HTTPEnable", 1}, {"HTTPProxy", "127.0.0.1"}, {"HTTPPort", 40441}},
         json{{"HTTPEnable", 1}, {"HTTPProxy", "127.0.0.1"}, {"HTTPPort", 40441}},
         {}},
        // Without a file (it could not be written) the stored mode and port stand in for the record.
        {"no file, GLOBAL stored", nullptr, Mode::GLOBAL,
         json{{"HTTPEnable", 1}, {"HTTPProxy", "127.0.0.1"}, {"HTTPPort", 40441}}, turnedOff, off},
        {"no file, PAC stored, GLOBAL left",
         nullptr,
         Mode::PAC,
         json{{"HTTPEnable", 1}, {"HTTPProxy", "127.0.0.1"}, {"HTTPPort", 40441}},
         json{{"HTTPEnable", 1}, {"HTTPProxy", "127.0.0.1"}, {"HTTPPort", 40441}},
         {}},
        {"no file, 127.0.0.1 at another port", nullptr, Mode::GLOBAL, localOther, localOther, {}},
    };
    // The stored port is 40441 in every case, so a recorded 40440 and the stored port always
    // differ.
    VlxSettings::load()->setPort(40441);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        preferences->setCommitted("en0", c.left);
        std::filesystem::remove(savedPath);
        if (!c.saved.is_null()) test::writeFile(savedPath, c.saved.dump());
        logger = std::make_shared<test::RecordingLogger>();
        auto manager = makeManager(c.stored);
        preferences->clearCalls();

        // Every case succeeds, removes the saved file and leaves state at DISABLED.
        ASSERT_TRUE(manager->repairForwardingLeftBehind());
        EXPECT_EQ(preferences->committed("en0"), c.repaired);
        EXPECT_EQ(logger->messages(), c.log);
        // wlan0 held nothing of ours in any case, so it is never written.
        EXPECT_EQ(preferences->count("set:wlan0"), 0u) << "a service that held nothing of ours";
        EXPECT_FALSE(std::filesystem::exists(savedPath));
        // Nothing of ours is in place: the stop that follows at start-up changes nothing.
        EXPECT_EQ(state->current(), Mode::DISABLED);
        preferences->clearCalls();
        EXPECT_TRUE(manager->setSystemTrafficForwarding(Mode::DISABLED, 0));
        EXPECT_TRUE(preferences->calls().empty());
    }
}

// With two desktop parts, a record entry counts only for the part key it was recorded under; a
// part with no entry keeps its proxy at the same address.
TEST_F(SystemSettingsManagerTest, StartUpRepairLooksAtEachDesktopOfTheSessionAlone) {
    auto kde = std::make_shared<test::InMemoryNetworkPreferences>();
    kde->addService({"en0", "en0", platform::InterfaceType::ethernet});
    auto gnome = preferences;
    useGnomeAndKde(gnome, kde);
    struct Case {
        const char* name;
        json record;
        json gnomeAfter, kdeAfter;
    } cases[] = {
        {"both written", json{{"gnome", {recordedGlobal}}, {"kde", {recordedGlobal}}}, turnedOff, turnedOff},
        // KDE was not in the session then: its proxy at the same address is the user's own.
        {"GNOME written alone", json{{"gnome", {recordedGlobal}}}, turnedOff, globalHere},
        {"KDE written alone", json{{"kde", {recordedGlobal}}}, globalHere, turnedOff},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gnome->setCommitted("en0", globalHere);
        kde->setCommitted("en0", globalHere);
        // Only the record is written, no snapshot, so matching settings are turned off rather than
        // restored.
        test::writeFile(savedPath, savedFile(nullptr, c.record).dump());
        ASSERT_TRUE(makeManager(Mode::DISABLED)->repairForwardingLeftBehind());
        EXPECT_EQ(gnome->committed("en0"), c.gnomeAfter);
        EXPECT_EQ(kde->committed("en0"), c.kdeAfter);
        EXPECT_FALSE(std::filesystem::exists(savedPath));
    }

    // Forwarding records each desktop it writes.
    ASSERT_TRUE(makeManager(Mode::DISABLED)->setSystemTrafficForwarding(Mode::PAC, 40440));
    EXPECT_EQ(json::parse(test::readFile(savedPath))["setByForwarding"],
              (json{{"gnome", {recordedPac}}, {"kde", {recordedPac}}}));
}

// GNOME refuses the first change while KDE took it: what KDE got is taken back, so no
// program is sent to the local proxy while the change counts as failed, and nothing
// stays saved for a later start to put back.
TEST_F(SystemSettingsManagerTest, AFirstChangeOneDesktopRefusedIsTakenBackFromTheOther) {
    auto kde = std::make_shared<test::InMemoryNetworkPreferences>();
    kde->addService({"en0", "en0", platform::InterfaceType::ethernet}, usersOwn);
    auto gnome = preferences;
    gnome->setCommitted("en0", usersOwn);
    useGnomeAndKde(gnome, kde);
    // Only the first part's commit fails; the second part commits and then gets usersOwn back.
    gnome->failCommit(true);
    auto manager = makeManager(Mode::DISABLED);

    EXPECT_FALSE(manager->setSystemTrafficForwarding(Mode::GLOBAL, 40440));
    EXPECT_EQ(kde->count("commit"), 1u) << "KDE did take the change";
    EXPECT_EQ(kde->committed("en0"), usersOwn);
    EXPECT_EQ(gnome->committed("en0"), usersOwn);
    EXPECT_FALSE(std::filesystem::exists(savedPath));
    EXPECT_EQ(logger->count("Took back the proxy settings the failed change had written"), 1u)
        << testing::PrintToString(logger->messages());
    EXPECT_EQ(state->current(), Mode::DISABLED);
}

// When restoring fails, repair returns false but still turns the proxy off and keeps the file; a
// later repair with restoring working puts usersOwn back and removes the file.
TEST_F(SystemSettingsManagerTest, StartUpRepairKeepsTheFileWhileTheUsersOwnCannotBePutBack) {
    // GLOBAL over the user's own, as forwarding leaves it: keys it does not set stay.
    json left = usersOwn;
    // update overlays globalHere, so Custom and the exceptions stay while the HTTP and HTTPS keys
    // point here.
    left.update(globalHere);
    preferences->setCommitted("en0", left);
    test::writeFile(savedPath, savedFile(json{{"en0", usersOwn}}, json{{"desktop", {recordedGlobal}}}).dump());
    preferences->failRestore(true);
    auto manager = makeManager(Mode::DISABLED);
    EXPECT_FALSE(manager->repairForwardingLeftBehind());
    // Still nothing points at a dead port, and the user's own settings wait for the next try.
    EXPECT_FALSE(ForwardingModeWriter::pointsAtLocalProxy(preferences->committed("en0"), 40440));
    EXPECT_EQ(preferences->committed("en0")["HTTPEnable"], 0);
    EXPECT_TRUE(std::filesystem::exists(savedPath));
    preferences->failRestore(false);
    EXPECT_TRUE(makeManager(Mode::DISABLED)->repairForwardingLeftBehind());
    EXPECT_EQ(preferences->committed("en0"), usersOwn);
    EXPECT_FALSE(std::filesystem::exists(savedPath));
}

// Temporary files are named savedPath.tmp-<pid>-<suffix>: one whose pid belongs to an ended
// process is removed and logged by name, one carrying this process's pid is kept.
TEST_F(SystemSettingsManagerTest, StartUpRepairRemovesWhatAKilledSaveLeftBesideTheSavedFile) {
    // The child exits at once and is reaped, giving a pid of a process known to have ended.
    const pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ::waitpid(ended, nullptr, 0);
    const std::string left = savedPath + ".tmp-" + std::to_string(ended) + "-Zz9Yy8";
    const std::string working = savedPath + ".tmp-" + std::to_string(::getpid()) + "-Zz9Yy8";
    // A truncated JSON body, as an interrupted write would leave.
    test::writeFile(left, "{\"desktopProxy\": {\"en0\": ");
    test::writeFile(working, "{}");
    ASSERT_TRUE(makeManager(Mode::DISABLED)->repairForwardingLeftBehind());
    EXPECT_FALSE(std::filesystem::exists(left));
    EXPECT_TRUE(std::filesystem::exists(working)) << "its writer is at work";
    EXPECT_EQ(logger->messages(),
              std::vector<std::string>{"Removed unfinished writes of " + savedPath + " left by a process that ended: " +
                                       std::filesystem::path(left).filename().string()});
}

// A failed lock makes repair return false with only the lock line logged, and state stays GLOBAL.
TEST_F(SystemSettingsManagerTest, StartUpRepairThatCannotReachTheSettingsLeavesTheStoredMode) {
    auto manager = makeManager(Mode::GLOBAL);
    preferences->failLock(true);
    EXPECT_FALSE(manager->repairForwardingLeftBehind());
    EXPECT_EQ(logger->messages(), std::vector<std::string>{"Failed to change system network settings"});
    EXPECT_EQ(state->current(), Mode::GLOBAL) << "the stop that follows must still try to turn it off";
}

}  // namespace
}  // namespace vlx
