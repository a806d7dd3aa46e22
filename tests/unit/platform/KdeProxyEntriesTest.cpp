/*
 * Tests KdeProxyEntries, which converts between a JSON proxy configuration (HTTPEnable, HTTPProxy,
 * HTTPPort and so on) and the flat string entries KDE keeps. The first test maps four
 * configurations to entries and back and checks that a disabled kind drops its host. The second
 * reads hand-edited entries, tolerating extra spaces, URL forms and unknown keys. The third lists
 * configurations that fromConfiguration must refuse with an empty optional.
 */
#include <gtest/gtest.h>

#include "platform/desktopproxy/KdeProxyEntries.h"

namespace vlx::platform {
namespace {

using json = nlohmann::json;
using Entries = KdeProxyEntries::Entries;

// Each case must match exactly in both directions. The entries therefore hold every key
// fromConfiguration writes: host and port joined by a space, an IPv6 host in brackets, and
// exceptions joined by commas. ReversedException appears only with ProxyType 1.
TEST(KdeProxyEntries, ConfigurationsMapToKdeValuesAndBack) {
    struct Case {
        const char* name;
        json configuration;
        Entries entries;
    } cases[] = {
        {"none",
         json{{"HTTPEnable", 0},
              {"HTTPSEnable", 0},
              {"SOCKSEnable", 0},
              {"ProxyAutoConfigEnable", 0},
              {"ExceptionsList", json::array()}},
         Entries{{"ProxyType", "0"},
                 {"httpProxy", ""},
                 {"httpsProxy", ""},
                 {"socksProxy", ""},
                 {"Proxy Config Script", ""},
                 {"NoProxyFor", ""}}},
        {"manual http and https, as KDE writes them",
         json{{"HTTPEnable", 1},
              {"HTTPProxy", "127.0.0.1"},
              {"HTTPPort", 40440},
              {"HTTPSEnable", 1},
              {"HTTPSProxy", "127.0.0.1"},
              {"HTTPSPort", 40441},
              {"SOCKSEnable", 0},
              {"ProxyAutoConfigEnable", 0},
              {"ExceptionsList", {"*.local", "169.254/16"}}},
         Entries{{"ProxyType", "1"},
                 {"httpProxy", "http://127.0.0.1 40440"},
                 {"httpsProxy", "http://127.0.0.1 40441"},
                 {"socksProxy", ""},
                 {"Proxy Config Script", ""},
                 {"NoProxyFor", "*.local,169.254/16"},
                 {"ReversedException", "false"}}},
        {"PAC",
         json{{"HTTPEnable", 0},
              {"HTTPSEnable", 0},
              {"SOCKSEnable", 0},
              {"ProxyAutoConfigEnable", 1},
              {"ProxyAutoConfigURLString", "http://127.0.0.1:40440/vlx.pac"},
              {"ExceptionsList", {"localhost"}}},
         Entries{{"ProxyType", "2"},
                 {"httpProxy", ""},
                 {"httpsProxy", ""},
                 {"socksProxy", ""},
                 {"Proxy Config Script", "http://127.0.0.1:40440/vlx.pac"},
                 {"NoProxyFor", "localhost"}}},
        {"socks only, an IPv6 host",
         json{{"HTTPEnable", 0},
              {"HTTPSEnable", 0},
              {"SOCKSEnable", 1},
              {"SOCKSProxy", "::1"},
              {"SOCKSPort", 1080},
              {"ProxyAutoConfigEnable", 0},
              {"ExceptionsList", json::array()}},
         Entries{{"ProxyType", "1"},
                 {"httpProxy", ""},
                 {"httpsProxy", ""},
                 {"socksProxy", "socks://[::1] 1080"},
                 {"Proxy Config Script", ""},
                 {"NoProxyFor", ""},
                 {"ReversedException", "false"}}},
    };
    // ProxyType follows the enabled kinds: nothing gives "0", any manual proxy gives "1", and PAC
    // gives "2".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // fromConfiguration returns an optional; comparing it with Entries compares the value it
        // holds.
        EXPECT_EQ(KdeProxyEntries::fromConfiguration(c.configuration), c.entries);
        EXPECT_EQ(KdeProxyEntries::toConfiguration(c.entries), c.configuration);
    }
    // A disabled kind holds no host, whatever the configuration left behind.
    auto pac = KdeProxyEntries::fromConfiguration(
        json{{"HTTPEnable", 0}, {"HTTPProxy", "10.0.0.1"}, {"HTTPPort", 3128}, {"ProxyAutoConfigEnable", 1}});
    ASSERT_TRUE(pac);
    // HTTPEnable 0 empties httpProxy even though HTTPProxy and HTTPPort are present.
    EXPECT_EQ(pac->at("httpProxy"), "");
    EXPECT_EQ(pac->at("ProxyType"), "2");
}

TEST(KdeProxyEntries, ReadsWhatUsersAndOlderKdeVersionsWrote) {
    // Covers the forms a user may type: a host:port URL with a trailing slash, spaces around a
    // bracketed IPv6 address, a socks entry without a port, an ftpProxy key, and an exception list
    // with spaces and empty items.
    const Entries user{{"ProxyType", "1"},
                       {"httpProxy", "http://proxy.corp:3128/"},
                       {"httpsProxy", " http://[fe80::1] 8443 "},
                       {"socksProxy", "socks://10.0.0.9"},
                       {"ftpProxy", "ftp://ignored 21"},
                       {"NoProxyFor", " .corp , localhost,,"}};
    EXPECT_EQ(KdeProxyEntries::toConfiguration(user), (json{{"HTTPEnable", 1},
                                                            {"HTTPProxy", "proxy.corp"},
                                                            {"HTTPPort", 3128},
                                                            {"HTTPSEnable", 1},
                                                            {"HTTPSProxy", "fe80::1"},
                                                            {"HTTPSPort", 8443},
                                                            {"SOCKSEnable", 0},
                                                            {"SOCKSProxy", "10.0.0.9"},
                                                            {"SOCKSPort", 0},
                                                            {"ProxyAutoConfigEnable", 0},
                                                            {"ExceptionsList", {".corp", "localhost"}}}));
    // Nothing written yet, or a type KDE has but we do not set (3: detect, 4: environment).
    for (const Entries& entries : {Entries{}, Entries{{"ProxyType", "junk"}}, Entries{{"ProxyType", "4"}}}) {
        // Empty entries, an unparsable ProxyType and type 4 all read as no proxy, with no host
        // keys at all.
        EXPECT_EQ(KdeProxyEntries::toConfiguration(entries), (json{{"HTTPEnable", 0},
                                                                   {"HTTPSEnable", 0},
                                                                   {"SOCKSEnable", 0},
                                                                   {"ProxyAutoConfigEnable", 0},
                                                                   {"ExceptionsList", json::array()}}));
    }
}

TEST(KdeProxyEntries, RefusesWhatKdeCannotHold) {
    // Each is refused for one reason: port 70000 is above 65535, a numeric host, an enable flag
    // given as a string, a non-string exception, a comma inside one exception, a PAC URL that is
    // not a string, and a top level that is not an object.
    const json refused[] = {
        json{{"HTTPEnable", 1}, {"HTTPProxy", "127.0.0.1"}, {"HTTPPort", 70000}},
        json{{"HTTPEnable", 1}, {"HTTPProxy", 127}, {"HTTPPort", 8080}},
        json{{"HTTPEnable", "1"}},
        json{{"ExceptionsList", {"localhost", 1}}},
        // KDE separates its exceptions with commas.
        json{{"ExceptionsList", {"a,b"}}},
        json{{"ProxyAutoConfigURLString", json::array()}},
        json::array(),
    };
    for (const auto& configuration : refused) {
        SCOPED_TRACE(configuration.dump());
        // Refusal gives an empty optional, never partial entries.
        EXPECT_FALSE(KdeProxyEntries::fromConfiguration(configuration));
    }
}

}  // namespace
}  // namespace vlx::platform
