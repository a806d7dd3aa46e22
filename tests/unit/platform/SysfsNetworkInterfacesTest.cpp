/*
 * Tests SysfsNetworkInterfaces, which lists the interface folders under a sysfs net class root
 * with each one's index and InterfaceType. The type is read from the type file, DEVTYPE in uevent,
 * tun_flags and a wireless subfolder. The first test builds such a tree by hand in mixed order;
 * the second checks that a missing root gives an empty optional; the third reads the machine's own
 * default root.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/INetworkPreferences.h"
#include "platform/network/SysfsNetworkInterfaces.h"
#include "support/TempEnv.h"

namespace vlx::platform {
namespace {

// linkType goes to the type file, extra adds one kind-specific file or folder, and an expected of
// nullopt means no known kind.
struct FakeInterface {
    std::string name;
    int index;
    int linkType;
    std::string extra;  // "tun:<flags>", "devtype:<name>", "wireless"
    std::optional<std::string> expected;
};

TEST(SysfsNetworkInterfaces, NamesEachInterfaceKindInIndexOrder) {
    test::TempEnv env;
    const std::string root = env.path("sys/class/net");
    const std::vector<FakeInterface> interfaces{
        {"wlan0", 3, 1, "wireless", InterfaceType::ieee80211},
        {"wlp2s0", 4, 1, "devtype:wlan", InterfaceType::ieee80211},
        {"lo", 1, 772, "", InterfaceType::loopback},
        {"eth0", 2, 1, "", InterfaceType::ethernet},
        {"tun0", 9, 65534, "tun:0x1001", InterfaceType::vpn},
        {"tap0", 10, 1, "tun:0x1002", InterfaceType::ethernet},  // a tap device is Ethernet
        {"wg0", 11, 65534, "devtype:wireguard", InterfaceType::vpn},
        {"xfrm0", 12, 65534, "devtype:xfrm", InterfaceType::ipsec},
        {"ipsec0", 13, 768, "", InterfaceType::ipsec},
        {"ppp0", 14, 512, "", InterfaceType::ppp},
        {"can0", 15, 280, "", std::nullopt},
    };
    for (const auto& i : interfaces) {
        const std::string dir = root + "/" + i.name;
        test::writeFile(dir + "/ifindex", std::to_string(i.index) + "\n");
        test::writeFile(dir + "/type", std::to_string(i.linkType) + "\n");
        std::string uevent = "INTERFACE=" + i.name + "\nIFINDEX=" + std::to_string(i.index) + "\n";
        // DEVTYPE is put before the INTERFACE line, so it must be found wherever it appears in
        // uevent.
        if (i.extra.starts_with("devtype:")) uevent = "DEVTYPE=" + i.extra.substr(8) + "\n" + uevent;
        test::writeFile(dir + "/uevent", uevent);
        if (i.extra.starts_with("tun:")) test::writeFile(dir + "/tun_flags", i.extra.substr(4) + "\n");
        if (i.extra == "wireless") std::filesystem::create_directories(dir + "/wireless");
    }
    // bonding_masters is a plain file, not an interface folder, and must not be listed.
    test::writeFile(root + "/bonding_masters", "\n");

    auto listed = SysfsNetworkInterfaces(root).list();
    ASSERT_TRUE(listed);
    std::vector<std::string> names;
    for (const auto& l : *listed) names.push_back(l.name);
    // The result is ordered by ifindex (lo 1, eth0 2, wlan0 3 ... can0 15), not by the order the
    // folders were made.
    EXPECT_EQ(names, (std::vector<std::string>{"lo", "eth0", "wlan0", "wlp2s0", "tun0", "tap0", "wg0", "xfrm0",
                                               "ipsec0", "ppp0", "can0"}));
    for (const auto& l : *listed) {
        // The names already matched, so it always finds an entry here.
        auto it = std::find_if(interfaces.begin(), interfaces.end(), [&](const auto& i) { return i.name == l.name; });
        EXPECT_EQ(l.type, it->expected) << l.name;
        EXPECT_EQ(l.index, it->index) << l.name;
    }
}

TEST(SysfsNetworkInterfaces, UnreadableFolderListsNothing) {
    // An unreadable root gives an empty optional, not an empty list.
    EXPECT_FALSE(SysfsNetworkInterfaces("/nonexistent/sys/class/net").list());
}

// Relies on the host exposing lo under the default root.
TEST(SysfsNetworkInterfaces, ThisMachineHasLoopback) {
    auto listed = SysfsNetworkInterfaces().list();
    ASSERT_TRUE(listed);
    auto lo = std::find_if(listed->begin(), listed->end(), [](const auto& i) { return i.name == "lo"; });
    ASSERT_NE(lo, listed->end());
    EXPECT_EQ(lo->type, InterfaceType::loopback);
}

}  // namespace
}  // namespace vlx::platform
