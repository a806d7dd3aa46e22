#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include "proxy/LocalNetworks.h"

namespace vlx {
namespace {

std::uint32_t ipv4(const char* text) {
    in_addr address{};
    EXPECT_EQ(::inet_pton(AF_INET, text, &address), 1) << text;
    return address.s_addr;
}

constexpr unsigned upAndRunning = IFF_UP | IFF_RUNNING;

// A getifaddrs list made by hand: an entry per interface address, linked in order, each
// carrying its link's flags as glibc's list does.
class InterfaceList {
public:
    // prefix < 0: an entry without a netmask.
    void addIpv4(const char* name, const char* address, int prefix, unsigned flags = upAndRunning) {
        sockaddr_in& addr = v4_.emplace_back();
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = ipv4(address);
        sockaddr* netmask = nullptr;
        if (prefix >= 0) {
            sockaddr_in& mask = v4_.emplace_back();
            mask.sin_family = AF_INET;
            mask.sin_addr.s_addr = htonl(prefix == 0 ? 0u : ~0u << (32 - prefix));
            netmask = reinterpret_cast<sockaddr*>(&mask);
        }
        link(name, reinterpret_cast<sockaddr*>(&addr), netmask, flags);
    }
    void addIpv6(const char* name, const char* address) {
        sockaddr_in6& addr = v6_.emplace_back();
        addr.sin6_family = AF_INET6;
        ::inet_pton(AF_INET6, address, &addr.sin6_addr);
        sockaddr_in6& mask = v6_.emplace_back();
        mask.sin6_family = AF_INET6;
        link(name, reinterpret_cast<sockaddr*>(&addr), reinterpret_cast<sockaddr*>(&mask), upAndRunning);
    }
    // An interface that is listed without an address (as a device that is down may be).
    void addBare(const char* name) { link(name, nullptr, nullptr, 0); }

    const ifaddrs* head() const { return entries_.empty() ? nullptr : &entries_.front(); }

private:
    void link(const char* name, sockaddr* address, sockaddr* netmask, unsigned flags) {
        ifaddrs& entry = entries_.emplace_back();
        entry.ifa_name = const_cast<char*>(name);
        entry.ifa_flags = flags;
        entry.ifa_addr = address;
        entry.ifa_netmask = netmask;
        if (entries_.size() > 1) entries_[entries_.size() - 2].ifa_next = &entry;
    }

    // Deques: the entries point at one another and at the addresses, which must not move.
    std::deque<ifaddrs> entries_;
    std::deque<sockaddr_in> v4_;
    std::deque<sockaddr_in6> v6_;
};

// The machine of the namespace test and an office LAN: which sources it serves.
TEST(LocalNetworks, ServesLoopbackAndTheSubnetsOfItsInterfaces) {
    InterfaceList list;
    list.addIpv4("eth0", "10.77.1.1", 24);
    list.addIpv4("wlan0", "192.168.178.20", 16);
    list.addIpv4("tun0", "172.16.3.3", 32);
    list.addIpv6("eth0", "fe80::1");
    list.addIpv4("eth1", "10.99.0.1", -1);
    list.addBare("dummy0");
    list.addIpv4("eth0", "10.77.1.7", 24);  // a second address of one network
    // Linux keeps the addresses of a link that is down, or up without a carrier (a veth
    // whose peer is down, a cable out); loopback is served even while lo is down.
    list.addIpv4("veth1", "10.79.1.1", 24, IFF_BROADCAST);
    list.addIpv4("eth2", "10.80.0.1", 24, IFF_UP | IFF_BROADCAST);
    list.addIpv4("lo", "127.0.0.1", 8, IFF_LOOPBACK);
    const LocalNetworks networks = LocalNetworks::of(list.head());

    struct Case {
        const char* source;
        bool served;
    };
    const std::vector<Case> cases = {
        {"127.0.0.1", true},         {"127.255.3.9", true},       // all of loopback
        {"10.77.1.2", true},         {"10.77.1.1", true},         // a device on the veth's /24, and the machine itself
        {"10.77.1.255", true},       {"10.77.1.0", true},         // the /24's ends
        {"10.77.2.1", false},        {"10.76.1.2", false},        // next door
        {"10.88.0.2", false},                                     // routed in through a device of the network
        {"192.168.3.4", true},       {"192.169.0.1", false},      // a /16
        {"172.16.3.3", true},        {"172.16.3.4", false},       // a /32 serves its own address only
        {"10.99.0.1", false},                                     // an address listed without a netmask
        {"0.0.0.0", false},          {"255.255.255.255", false},  // the extremes
        {"128.0.0.1", false},        {"126.255.255.255", false},  // loopback's neighbours
        {"10.79.1.5", false},        {"10.79.1.1", true},         // a link that is down: only the machine itself
        {"10.80.0.2", false},        {"10.80.0.1", true},         // a link up without a carrier
    };
    for (const Case& c : cases) {
        EXPECT_EQ(networks.contains(ipv4(c.source)), c.served) << c.source;
    }
}

// A netmask of 0.0.0.0 (a misconfigured or odd point-to-point link) never makes the whole
// internet this machine's network.
TEST(LocalNetworks, AnAddressWithAnEmptyNetmaskServesItselfOnly) {
    InterfaceList list;
    list.addIpv4("ppp0", "100.64.7.9", 0);
    const LocalNetworks networks = LocalNetworks::of(list.head());
    EXPECT_TRUE(networks.contains(ipv4("100.64.7.9")));
    EXPECT_TRUE(networks.contains(ipv4("127.0.0.1")));
    for (const char* stranger : {"100.64.7.10", "8.8.8.8", "10.88.0.2", "0.0.0.0"}) {
        EXPECT_FALSE(networks.contains(ipv4(stranger))) << stranger;
    }
}

TEST(LocalNetworks, WithoutInterfacesServesLoopbackOnly) {
    const LocalNetworks none = LocalNetworks::of(nullptr);
    EXPECT_TRUE(none.contains(ipv4("127.0.0.1")));
    EXPECT_FALSE(none.contains(ipv4("10.77.1.2")));
    EXPECT_FALSE(none.contains(ipv4("192.168.1.1")));
}

// This machine's own list, as the acceptor reads it: loopback is always there.
TEST(LocalNetworks, ThisMachineServesItsLoopback) {
    const auto networks = LocalNetworks::ofThisMachine();
    ASSERT_TRUE(networks.has_value());
    EXPECT_TRUE(networks->contains(ipv4("127.0.0.1")));
}

}  // namespace
}  // namespace vlx
