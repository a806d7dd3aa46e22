#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/files/FileDescriptor.h"
#include "platform/desktopproxy/GnomeProxyPreferences.h"
#include "support/SystemGlibSettings.h"
#include "support/TempEnv.h"

namespace vlx::platform {
namespace {

using json = nlohmann::json;
using Values = GnomeProxyValues;

class GnomeProxyPreferencesTest : public ::testing::Test {
protected:
    test::TempEnv env;
    std::string keyfile = env.path("config/glib-2.0/settings/keyfile");

    // A configuration as the manager leaves it for GLOBAL at port.
    static json globalAt(int port) {
        return json{{"ProxyAutoConfigEnable", 0},
                    {"HTTPEnable", 1},
                    {"HTTPProxy", "127.0.0.1"},
                    {"HTTPPort", port},
                    {"HTTPSEnable", 1},
                    {"HTTPSProxy", "127.0.0.1"},
                    {"HTTPSPort", port},
                    {"SOCKSEnable", 0},
                    {"ExcludeSimpleHostnames", 1},
                    {"ExceptionsList", {"*.local", "localhost"}}};
    }
};

TEST_F(GnomeProxyPreferencesTest, FreshDesktopReadsAsNoProxyWithGnomesExceptions) {
    GnomeProxyPreferences preferences;
    ASSERT_TRUE(preferences.proxiesAvailable());
    EXPECT_TRUE(preferences.hasProxiesProtocol("lo"));
    EXPECT_EQ(preferences.proxiesConfiguration("lo"), (json{{"HTTPEnable", 0},
                                                            {"HTTPSEnable", 0},
                                                            {"SOCKSEnable", 0},
                                                            {"ProxyAutoConfigEnable", 0},
                                                            {"ExceptionsList", {"localhost", "127.0.0.0/8", "::1"}}}));
}

TEST_F(GnomeProxyPreferencesTest, CommittedValuesReachTheKeyFileAndEveryLaterSession) {
    {
        GnomeProxyPreferences preferences;
        ASSERT_TRUE(preferences.lock(true));
        ASSERT_TRUE(preferences.setProxiesConfiguration("lo", globalAt(40440)));
        // The session sees its own edit before it is committed.
        EXPECT_EQ(preferences.proxiesConfiguration("lo"), globalAt(40440));
        ASSERT_TRUE(preferences.commitChanges());
        ASSERT_TRUE(preferences.applyChanges());
    }
    std::string stored = test::readFile(keyfile);
    EXPECT_NE(stored.find("mode='manual'"), std::string::npos) << stored;
    EXPECT_NE(stored.find("[system/proxy/https]"), std::string::npos) << stored;

    GnomeProxyPreferences later;
    json expected = globalAt(40440);
    expected.erase("ExcludeSimpleHostnames");  // GNOME has no such switch
    EXPECT_EQ(later.proxiesConfiguration("lo"), expected);
}

TEST_F(GnomeProxyPreferencesTest, ConfigurationsMapToGnomeValuesAndBack) {
    struct Case {
        const char* name;
        json configuration;
        Values values;
    } cases[] = {
        {"none",
         json{{"HTTPEnable", 0},
              {"HTTPSEnable", 0},
              {"SOCKSEnable", 0},
              {"ProxyAutoConfigEnable", 0},
              {"ExceptionsList", json::array()}},
         Values{}},
        {"manual http and https",
         json{{"HTTPEnable", 1},
              {"HTTPProxy", "127.0.0.1"},
              {"HTTPPort", 40440},
              {"HTTPSEnable", 1},
              {"HTTPSProxy", "127.0.0.1"},
              {"HTTPSPort", 40441},
              {"SOCKSEnable", 0},
              {"ProxyAutoConfigEnable", 0},
              {"ExceptionsList", {"*.local"}}},
         Values{"manual", "", {"*.local"}, "127.0.0.1", 40440, "127.0.0.1", 40441, "", 0}},
        {"auto",
         json{{"HTTPEnable", 0},
              {"HTTPSEnable", 0},
              {"SOCKSEnable", 0},
              {"ProxyAutoConfigEnable", 1},
              {"ProxyAutoConfigURLString", "http://127.0.0.1:40440/vlx.pac"},
              {"ExceptionsList", json::array()}},
         Values{"auto", "http://127.0.0.1:40440/vlx.pac", {}, "", 0, "", 0, "", 0}},
        {"socks only",
         json{{"HTTPEnable", 0},
              {"HTTPSEnable", 0},
              {"SOCKSEnable", 1},
              {"SOCKSProxy", "10.0.0.9"},
              {"SOCKSPort", 1080},
              {"ProxyAutoConfigEnable", 0},
              {"ExceptionsList", json::array()}},
         Values{"manual", "", {}, "", 0, "", 0, "10.0.0.9", 1080}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GnomeProxyValues::fromConfiguration(c.configuration), c.values);
        EXPECT_EQ(GnomeProxyValues::toConfiguration(c.values), c.configuration);
    }
    // A disabled kind holds no host, whatever the configuration left behind.
    auto disabled = GnomeProxyValues::fromConfiguration(
        json{{"HTTPEnable", 0}, {"HTTPProxy", "10.0.0.1"}, {"HTTPPort", 3128}, {"ProxyAutoConfigEnable", 1}});
    ASSERT_TRUE(disabled);
    EXPECT_EQ(disabled->httpHost, "");
    EXPECT_EQ(disabled->httpPort, 0);
    EXPECT_EQ(disabled->mode, "auto");
}

TEST_F(GnomeProxyPreferencesTest, RefusesWhatGnomeCannotHoldAndTheCommitFails) {
    const json refused[] = {
        json{{"HTTPEnable", 1}, {"HTTPProxy", "127.0.0.1"}, {"HTTPPort", 70000}},
        json{{"HTTPEnable", 1}, {"HTTPProxy", "127.0.0.1"}, {"HTTPPort", -1}},
        json{{"HTTPEnable", 1}, {"HTTPProxy", 127}, {"HTTPPort", 8080}},
        json{{"HTTPEnable", "1"}},
        json{{"ExceptionsList", {"localhost", 1}}},
        json{{"ProxyAutoConfigURLString", json::array()}},
        json::array(),
    };
    for (const auto& configuration : refused) {
        SCOPED_TRACE(configuration.dump());
        GnomeProxyPreferences preferences;
        EXPECT_FALSE(preferences.setProxiesConfiguration("lo", configuration));
        // Every service shares the one desktop configuration: a later good one cannot hide the refusal.
        EXPECT_TRUE(preferences.setProxiesConfiguration("lo", globalAt(40440)));
        EXPECT_FALSE(preferences.commitChanges());
    }
    EXPECT_EQ(GnomeProxyPreferences().proxiesConfiguration("lo")["HTTPEnable"], 0);

    // An interface that went away meanwhile is no refusal of the configuration.
    GnomeProxyPreferences preferences;
    EXPECT_FALSE(preferences.setProxiesConfiguration("no-such-interface0", globalAt(40440)));
    EXPECT_TRUE(preferences.setProxiesConfiguration("lo", globalAt(40440)));
    EXPECT_TRUE(preferences.commitChanges());
}

TEST_F(GnomeProxyPreferencesTest, MissingSchemaMeansNoServiceHasProxies) {
    GnomeProxyPreferences preferences("org.vantrel.test.absent");
    EXPECT_FALSE(preferences.proxiesAvailable());
    EXPECT_FALSE(preferences.hasProxiesProtocol("lo"));
    EXPECT_TRUE(preferences.proxiesConfiguration("lo").is_null());
    EXPECT_FALSE(preferences.setProxiesConfiguration("lo", globalAt(40440)));
    EXPECT_FALSE(preferences.commitChanges());
    // The services are still the machine's interfaces.
    auto services = preferences.copyAllServices();
    ASSERT_TRUE(services);
    EXPECT_TRUE(std::any_of(services->begin(), services->end(), [](const auto& s) {
        return s.serviceID == "lo" && s.interfaceName == "lo" && s.interfaceType == InterfaceType::loopback;
    }));
}

TEST_F(GnomeProxyPreferencesTest, LockIsAFileLockOthersWaitFor) {
    const std::string lockPath = env.path("config/vantrel/network-preferences.lock");
    GnomeProxyPreferences holder;
    GnomeProxyPreferences other;
    ASSERT_TRUE(holder.lock(true));

    FileDescriptor outsider(::open(lockPath.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(outsider);
    EXPECT_EQ(::flock(outsider.get(), LOCK_EX | LOCK_NB), -1);
    EXPECT_EQ(errno, EWOULDBLOCK);
    EXPECT_FALSE(other.lock(false));

    holder.unlock();
    EXPECT_TRUE(other.lock(false));
    other.unlock();
    EXPECT_EQ(::flock(outsider.get(), LOCK_EX | LOCK_NB), 0);
}

TEST_F(GnomeProxyPreferencesTest, InMemoryBackendIsNotTheDesktop) {
    // Only this test asks GIO for its default backend, so the choice below is the one GIO makes.
    env.set("GSETTINGS_BACKEND", "memory");
    GnomeProxyPreferences preferences;
    ASSERT_TRUE(preferences.setProxiesConfiguration("lo", globalAt(40440)));
    EXPECT_FALSE(preferences.commitChanges());
    // Nor can the user's own configuration be read from it or put back into it.
    EXPECT_FALSE(preferences.desktopProxySnapshot());
    EXPECT_FALSE(preferences.restoreDesktopProxySnapshot(json{{"org.gnome.system.proxy", {{"mode", "'none'"}}}}));
}

// A desktop with a proxy of the user's own: every part of the schema, authentication
// included; the socks part and use-same-proxy stay at GNOME's defaults.
const char* usersOwnKeyfile = R"([system/proxy]
mode='manual'
ignore-hosts=['localhost', 'intranet.example.test']
autoconfig-url='http://wpad.example.test/wpad.dat'

[system/proxy/http]
host='proxy.example.test'
port=3128
use-authentication=true
authentication-user='alice'
authentication-password='secret'

[system/proxy/https]
host='proxy.example.test'
port=3128

[system/proxy/ftp]
host='ftp-proxy.example.test'
port=2121
)";

TEST_F(GnomeProxyPreferencesTest, SnapshotPutBackRestoresEveryKeyAndGnomesDefaults) {
    test::writeFile(keyfile, usersOwnKeyfile);
    GnomeProxyPreferences preferences;
    auto before = preferences.desktopProxySnapshot();
    ASSERT_TRUE(before);
    EXPECT_EQ((*before)["org.gnome.system.proxy"]["mode"], "'manual'");
    EXPECT_EQ((*before)["org.gnome.system.proxy.http"]["authentication-user"], "'alice'");
    EXPECT_EQ((*before)["org.gnome.system.proxy.ftp"]["port"], "2121");
    EXPECT_TRUE((*before)["org.gnome.system.proxy.socks"]["host"].is_null()) << "never set: no value of its own";
    EXPECT_TRUE((*before)["org.gnome.system.proxy"]["use-same-proxy"].is_null());

    ASSERT_TRUE(preferences.lock(true));
    ASSERT_TRUE(preferences.setProxiesConfiguration("lo", globalAt(40440)));
    ASSERT_TRUE(preferences.commitChanges());
    preferences.unlock();
    ASSERT_NE(GnomeProxyPreferences().desktopProxySnapshot(), before);

    // A later session, as after a crash, puts it back.
    GnomeProxyPreferences later;
    ASSERT_TRUE(later.restoreDesktopProxySnapshot(*before));
    // Equal snapshots: also the keys our change pinned are back to no value of their own.
    EXPECT_EQ(GnomeProxyPreferences().desktopProxySnapshot(), before);
}

// Putting the settings back replaces the key file whole; the copy a killed write left
// beside it goes, the one a live writer is still at stays.
TEST_F(GnomeProxyPreferencesTest, PuttingSettingsBackRemovesWhatAKilledWriteLeft) {
    test::writeFile(keyfile, usersOwnKeyfile);
    auto before = GnomeProxyPreferences().desktopProxySnapshot();
    ASSERT_TRUE(before);
    const pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ::waitpid(ended, nullptr, 0);
    const std::string left = keyfile + ".tmp-" + std::to_string(ended) + "-Gn0m3x";
    const std::string working = keyfile + ".tmp-" + std::to_string(::getpid()) + "-Gn0m3x";
    test::writeFile(left, usersOwnKeyfile);
    test::writeFile(working, usersOwnKeyfile);

    ASSERT_TRUE(GnomeProxyPreferences().restoreDesktopProxySnapshot(*before));
    EXPECT_FALSE(std::filesystem::exists(left));
    EXPECT_TRUE(std::filesystem::exists(working));
}

// The system's defaults and locks (the administrator's) are not the user's: a snapshot
// holds what the user set, and putting it back leaves the rest unset, also for a key the
// system has locked since.
TEST_F(GnomeProxyPreferencesTest, SnapshotOverSystemDefaultsAndLocksHoldsOnlyTheUsersOwn) {
    test::SystemGlibSettings system(env.path("etc-overlay"), R"([system/proxy/socks]
host='system-proxy.example.test'
port=1080

[system/proxy/http]
authentication-user='corp'
)",
                                    "/system/proxy/http/authentication-user\n");
    if (!system.available()) GTEST_SKIP() << system.reason();
    test::writeFile(keyfile, usersOwnKeyfile);

    GnomeProxyPreferences preferences;
    auto before = preferences.desktopProxySnapshot();
    ASSERT_TRUE(before);
    const json& socks = (*before)["org.gnome.system.proxy.socks"];
    const json& http = (*before)["org.gnome.system.proxy.http"];
    // Set by the system, never by the user: none of the user's own.
    EXPECT_TRUE(socks["host"].is_null()) << socks.dump();
    EXPECT_TRUE(socks["port"].is_null()) << socks.dump();
    // Set by the user, then locked by the system to another value: the user's own.
    EXPECT_EQ(http["authentication-user"], "'alice'");
    EXPECT_EQ(http["host"], "'proxy.example.test'");

    ASSERT_TRUE(preferences.lock(true));
    ASSERT_TRUE(preferences.setProxiesConfiguration("lo", globalAt(40440)));
    ASSERT_TRUE(preferences.commitChanges());
    preferences.unlock();
    ASSERT_NE(test::readFile(keyfile).find("127.0.0.1"), std::string::npos);

    GnomeProxyPreferences later;
    ASSERT_TRUE(later.restoreDesktopProxySnapshot(*before));
    EXPECT_EQ(GnomeProxyPreferences().desktopProxySnapshot(), before);
    // Key for key what the user had: no default of the system pinned, no locked value lost.
    const std::string after = test::readFile(keyfile);
    EXPECT_EQ(after.find("system-proxy.example.test"), std::string::npos) << after;
    EXPECT_EQ(after.find("corp"), std::string::npos) << after;
    EXPECT_NE(after.find("authentication-user='alice'"), std::string::npos) << after;
    EXPECT_EQ(after.find("127.0.0.1"), std::string::npos) << after;
}

TEST_F(GnomeProxyPreferencesTest, ASnapshotGnomeCannotParseWritesNothing) {
    test::writeFile(keyfile, usersOwnKeyfile);
    GnomeProxyPreferences preferences;
    const auto before = preferences.desktopProxySnapshot();
    ASSERT_TRUE(before);
    const json refused[] = {
        json{{"org.gnome.system.proxy", {{"ignore-hosts", "not a list"}, {"mode", "'none'"}}}},
        json{{"org.gnome.system.proxy", {{"mode", "'sideways'"}}}},  // outside the mode's choices
        json{{"org.gnome.system.proxy.http", {{"port", 3128}}}},     // not GVariant text
        json{{"org.gnome.system.proxy", json::array()}},
        json::array(),
    };
    for (const auto& snapshot : refused) {
        SCOPED_TRACE(snapshot.dump());
        EXPECT_FALSE(preferences.restoreDesktopProxySnapshot(snapshot));
        EXPECT_EQ(preferences.desktopProxySnapshot(), before);
    }
    // Parts and keys this desktop does not have are no reason to refuse the rest.
    EXPECT_TRUE(preferences.restoreDesktopProxySnapshot(json{
        {"org.gnome.system.proxy", {{"mode", "'none'"}, {"no-such-key", "1"}}}, {"org.example.other", {{"k", "1"}}}}));
    EXPECT_EQ((*preferences.desktopProxySnapshot())["org.gnome.system.proxy"]["mode"], "'none'");
}

}  // namespace
}  // namespace vlx::platform
