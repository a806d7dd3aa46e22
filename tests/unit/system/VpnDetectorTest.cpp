/*
 * Drives VpnDetector through in-memory doubles for network preferences and the dynamic store, and
 * checks its answer, its log and its status object. The parameterized suite loads services into
 * the preferences double and interface states into the store double, then expects the synchronous
 * call, the asynchronous call and a detector without a logger to agree. The failure fixture shows
 * the order of the checks: preferences are opened first, and a failure there or in listing
 * services answers false before the store is opened. A service found connected ends the scan after
 * one store open. The status test gives the detector no preferences opener, so the store alone
 * shapes getVpnStatus.
 */
#include <gtest/gtest.h>

#include "doubles/InMemoryDynamicStore.h"
#include "doubles/InMemoryNetworkPreferences.h"
#include "doubles/RecordingLogger.h"
#include "system/VpnDetector.h"

namespace vlx {
namespace {

using json = nlohmann::json;
namespace type = platform::InterfaceType;

// One interface entry for the store double, where std::nullopt means a state with no address list;
// an empty list still counts as connected, as the PPP case shows.
struct State {
    std::string interfaceName;
    std::optional<json> addresses;
};

// One scenario: services go into preferences, states go into the store, and the expected answer
// and exact log lines follow.
struct Case {
    const char* name;
    std::vector<platform::NetworkService> services;
    std::vector<State> states;
    bool connected;
    std::vector<std::string> log;
};

class VpnDetectorTest : public ::testing::TestWithParam<Case> {};

TEST_P(VpnDetectorTest, AnswersAndLogsAsTheMachineStands) {
    const Case& c = GetParam();
    auto preferences = std::make_shared<test::InMemoryNetworkPreferences>();
    for (const auto& s : c.services) preferences->addService(s);
    auto store = std::make_shared<test::InMemoryDynamicStore>();
    for (const auto& s : c.states) store->setInterface(s.interfaceName, s.addresses);
    auto logger = std::make_shared<test::RecordingLogger>();

    VpnDetector detector(logger, preferences->opener(), store->opener());
    EXPECT_EQ(detector.isVpnConnected(), c.connected);
    // The log is compared right after the first call, so it holds only that call's messages; what
    // the later calls log is never compared.
    EXPECT_EQ(logger->messages(), c.log);
    EXPECT_EQ(detector.isVpnConnectedAsync().get(), c.connected);
    EXPECT_EQ(preferences->calls().front(), "open:VpnDetector");

    // Without a logger the answers are the same.
    VpnDetector silent(nullptr, preferences->opener(), store->opener());
    // The detector reuses the same doubles, so only the missing logger differs from the first run.
    EXPECT_EQ(silent.isVpnConnected(), c.connected);
}

const platform::NetworkService ethernet{"eth0", "eth0", type::ethernet};

// Services are checked first, by their type and whether their interface's state exists and carries
// addresses. When none is connected, the store's own state names are scanned for utun, tun, ppp or
// ipsec, and the first match is logged. For example, "idle VPN service, utun state" has a wg0
// service with no addresses, so the fallback finds utun4 and logs it. Names match
// case-sensitively, so TUN0 is missed, and wg0 is not among the names the fallback knows.
INSTANTIATE_TEST_SUITE_P(
    Cases, VpnDetectorTest,
    ::testing::Values(
        Case{"nothing VPN-like",
             {ethernet, {"wlan0", "wlan0", type::ieee80211}},
             {{"eth0", json{"192.168.1.5"}}, {"wlan0", json{"10.0.0.3"}}, {"lo", json{"127.0.0.1"}}},
             false,
             {}},
        Case{"connected VPN service",
             {ethernet, {"wg0", "wg0", type::vpn}},
             {{"wg0", json{"10.7.0.2"}}},
             true,
             {"VPN connection detected"}},
        Case{"connected PPP service",
             {{"ppp0", "ppp0", type::ppp}},
             {{"ppp0", json::array()}},
             true,
             {"PPP connection detected"}},
        Case{"connected IPSec service",
             {{"xfrm0", "xfrm0", type::ipsec}},
             {{"xfrm0", json{"10.1.0.1"}}},
             true,
             {"IPSec connection detected"}},
        // Not connected: no state, or a state without addresses; the store decides.
        Case{"idle IPSec service", {{"xfrm0", "xfrm0", type::ipsec}}, {{"xfrm0", std::nullopt}}, false, {}},
        Case{"idle VPN service, utun state",
             {{"wg0", "wg0", type::vpn}},
             {{"wg0", std::nullopt}, {"utun4", std::nullopt}},
             true,
             {"Active VPN interface detected: utun4"}},
        Case{"tun state alone",
             {ethernet},
             {{"eth0", json{"192.168.1.5"}}, {"tun0", std::nullopt}},
             true,
             {"Active VPN interface detected: tun0"}},
        Case{"first VPN-like state wins",
             {},
             {{"ppp1", std::nullopt}, {"ipsec0", std::nullopt}},
             true,
             {"Active VPN interface detected: ppp1"}},
        Case{"services lacking interface, type or id are skipped",
             {{"a", std::nullopt, type::vpn}, {"b", "tun9", std::nullopt}, {std::nullopt, "tun8", type::vpn}},
             {{"a", json{"10.0.0.1"}}, {"b", json{"10.0.0.2"}}},
             false,
             {}},
        Case{"names compare with case", {}, {{"TUN0", json{"10.0.0.1"}}, {"Utun1", std::nullopt}}, false, {}},
        Case{"wireguard names are not in the store's list", {}, {{"wg0", json{"10.7.0.2"}}}, false, {}}),
    [](const auto& info) {
        // gtest accepts only letters, digits and underscores in a parameter name, so "nothing
        // VPN-like" becomes "nothing_VPN_like".
        std::string name = info.param.name;
        for (auto& ch : name) {
            // isalnum has undefined behaviour for negative char values, so each char is cast to
            // unsigned char first.
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return name;
    });

// The detector is built after the doubles, in member order, and the tests change the doubles
// afterwards. They only have an effect because the openers are called during each check, not at
// construction.
class VpnDetectorFailures : public ::testing::Test {
protected:
    std::shared_ptr<test::InMemoryNetworkPreferences> preferences =
        std::make_shared<test::InMemoryNetworkPreferences>();
    std::shared_ptr<test::InMemoryDynamicStore> store = std::make_shared<test::InMemoryDynamicStore>();
    std::shared_ptr<test::RecordingLogger> logger = std::make_shared<test::RecordingLogger>();
    VpnDetector detector{logger, preferences->opener(), store->opener()};
};

TEST_F(VpnDetectorFailures, NoPreferencesMeansNoVpnEvenWhenTheStoreShowsOne) {
    store->setInterface("utun0");
    preferences->failOpen(true);
    EXPECT_FALSE(detector.isVpnConnected());
    EXPECT_EQ(logger->messages(), std::vector<std::string>{"Failed to create SystemConfiguration preferences"});
    // Zero store opens shows the fallback never runs once the preferences cannot be opened, even
    // though utun0 is present.
    EXPECT_EQ(store->opened(), 0u);
}

TEST_F(VpnDetectorFailures, NoServiceListMeansNoVpn) {
    store->setInterface("utun0");
    preferences->failServices(true);
    EXPECT_FALSE(detector.isVpnConnected());
    EXPECT_EQ(logger->messages(), std::vector<std::string>{"Failed to get network services"});
}

// One store open means the service check found tun0 connected and returned without reading the
// store's state list.
TEST_F(VpnDetectorFailures, AConnectedServiceEndsTheScanBeforeTheStoreFallback) {
    preferences->addService({"tun0", "tun0", platform::InterfaceType::vpn});
    store->setInterface("tun0", json{"10.8.0.2"});
    EXPECT_TRUE(detector.isVpnConnected());
    EXPECT_EQ(store->opened(), 1u);  // the service check only
}

// Store failures answer false with nothing logged, unlike the preference failures above. Both a
// failed open and a failed key listing give the bare {"connected": false}.
TEST_F(VpnDetectorFailures, AStoreThatCannotBeReadAnswersNoQuietly) {
    preferences->addService({"tun0", "tun0", platform::InterfaceType::vpn});
    store->setInterface("tun0", json{"10.8.0.2"});
    store->failOpen(true);
    EXPECT_FALSE(detector.isVpnConnected());
    EXPECT_EQ(detector.getVpnStatus(), (json{{"connected", false}}));
    store->failOpen(false);
    store->failKeyList(true);
    EXPECT_EQ(detector.getVpnStatus(), (json{{"connected", false}}));
    EXPECT_TRUE(logger->messages().empty());
}

// "type" comes from the first VPN-like state's name, and tun maps to "ipsec". "addresses" comes
// from the last such state that has a usable list. For example, in "ppp first, last has no list",
// ipsec1 has none, so ppp0's list appears. The key is left out when the list holds anything other
// than strings.
TEST(VpnDetectorStatus, ListsEveryVpnLikeStateTypeFromTheFirstAddressesFromTheLast) {
    struct Case {
        const char* name;
        std::vector<State> states;
        json status;
    } cases[] = {
        {"none", {{"eth0", json{"192.168.1.5"}}}, json{{"connected", false}}},
        {"utun first",
         {{"utun2", json{"10.0.0.1"}}, {"eth0", json{"192.168.1.5"}}, {"ppp0", json{"10.9.0.1"}}},
         json{{"connected", true}, {"interfaces", {"utun2", "ppp0"}}, {"type", "utun"}, {"addresses", {"10.9.0.1"}}}},
        {"ppp first, last has no list",
         {{"ppp0", json{"10.9.0.1"}}, {"ipsec1", std::nullopt}},
         json{{"connected", true}, {"interfaces", {"ppp0", "ipsec1"}}, {"type", "ppp"}, {"addresses", {"10.9.0.1"}}}},
        {"tun reads as ipsec",
         {{"tun0", std::nullopt}},
         json{{"connected", true}, {"interfaces", {"tun0"}}, {"type", "ipsec"}}},
        {"addresses that are not all strings are ignored",
         {{"tun0", json{"10.8.0.2", 7}}},
         json{{"connected", true}, {"interfaces", {"tun0"}}, {"type", "ipsec"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto store = std::make_shared<test::InMemoryDynamicStore>();
        for (const auto& s : c.states) store->setInterface(s.interfaceName, s.addresses);
        // A value without an interface name is skipped.
        store->set("State:/Network/Service/odd/IPv4", json{{"Addresses", {"1.2.3.4"}}});
        auto logger = std::make_shared<test::RecordingLogger>();
        // An empty preferences opener is enough here, since the status is read from the store
        // only.
        VpnDetector detector(logger, {}, store->opener());
        EXPECT_EQ(detector.getVpnStatus(), c.status);
        EXPECT_TRUE(logger->messages().empty());
    }
}

}  // namespace
}  // namespace vlx
