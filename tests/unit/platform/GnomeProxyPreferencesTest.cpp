#include <gtest/gtest.h>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>

#include "platform/FileDescriptor.h"
#include "platform/GnomeProxyPreferences.h"
#include "support/TempEnv.h"

namespace vlx::platform {
namespace {

using json = nlohmann::json;
using Values = GnomeProxyPreferences::Values;

class GnomeProxyPreferencesTest : public ::testing::Test {
protected:
    test::TempEnv env;
    std::string keyfile = env.path("config/glib-2.0/settings/keyfile");

    // A configuration as the manager leaves it for GLOBAL at port.
    static json globalAt(int port) {
        return json{{"ProxyAutoConfigEnable", 0}, {"HTTPEnable", 1}, {"HTTPProxy", "127.0.0.1"}, {"HTTPPort", port},
                    {"HTTPSEnable", 1}, {"HTTPSProxy", "127.0.0.1"}, {"HTTPSPort", port}, {"SOCKSEnable", 0},
                    {"ExcludeSimpleHostnames", 1}, {"ExceptionsList", {"*.local", "localhost"}}};
    }
};

TEST_F(GnomeProxyPreferencesTest, FreshDesktopReadsAsNoProxyWithGnomesExceptions) {
    GnomeProxyPreferences preferences;
    ASSERT_TRUE(preferences.proxiesAvailable());
    EXPECT_TRUE(preferences.hasProxiesProtocol("lo"));
    EXPECT_EQ(preferences.proxiesConfiguration("lo"),
              (json{{"HTTPEnable", 0}, {"HTTPSEnable", 0}, {"SOCKSEnable", 0}, {"ProxyAutoConfigEnable", 0},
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
        {"none", json{{"HTTPEnable", 0}, {"HTTPSEnable", 0}, {"SOCKSEnable", 0}, {"ProxyAutoConfigEnable", 0},
                      {"ExceptionsList", json::array()}},
         Values{}},
        {"manual http and https",
         json{{"HTTPEnable", 1}, {"HTTPProxy", "127.0.0.1"}, {"HTTPPort", 40440}, {"HTTPSEnable", 1},
              {"HTTPSProxy", "127.0.0.1"}, {"HTTPSPort", 40441}, {"SOCKSEnable", 0}, {"ProxyAutoConfigEnable", 0},
              {"ExceptionsList", {"*.local"}}},
         Values{"manual", "", {"*.local"}, "127.0.0.1", 40440, "127.0.0.1", 40441, "", 0}},
        {"auto", json{{"HTTPEnable", 0}, {"HTTPSEnable", 0}, {"SOCKSEnable", 0}, {"ProxyAutoConfigEnable", 1},
                      {"ProxyAutoConfigURLString", "http://127.0.0.1:40440/vlx.pac"}, {"ExceptionsList", json::array()}},
         Values{"auto", "http://127.0.0.1:40440/vlx.pac", {}, "", 0, "", 0, "", 0}},
        {"socks only", json{{"HTTPEnable", 0}, {"HTTPSEnable", 0}, {"SOCKSEnable", 1}, {"SOCKSProxy", "10.0.0.9"},
                            {"SOCKSPort", 1080}, {"ProxyAutoConfigEnable", 0}, {"ExceptionsList", json::array()}},
         Values{"manual", "", {}, "", 0, "", 0, "10.0.0.9", 1080}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GnomeProxyPreferences::fromConfiguration(c.configuration), c.values);
        EXPECT_EQ(GnomeProxyPreferences::toConfiguration(c.values), c.configuration);
    }
    // A disabled kind holds no host, whatever the configuration left behind.
    auto disabled = GnomeProxyPreferences::fromConfiguration(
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
}

} // namespace
} // namespace vlx::platform
