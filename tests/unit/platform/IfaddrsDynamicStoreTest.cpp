/*
 * Tests IfaddrsDynamicStore, which turns a getifaddrs list into per-interface IPv4 state entries
 * under keys of the form State:/Network/Service/<name>/IPv4. The first two tests open the store on
 * the live machine, list keys by pattern and read the loopback entry. The third builds an ifaddrs
 * chain by hand with FakeInterfaces and passes it straight to entriesFrom, checking which
 * interfaces get an entry and how they are ordered. FakeInterfaces owns every node and address, so
 * the list it returns is only valid while that object lives, and list() must be called after the
 * last add.
 */
#include <algorithm>
#include <memory>
#include <vector>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include "platform/network/IfaddrsDynamicStore.h"

namespace vlx::platform {
namespace {

TEST(IfaddrsDynamicStore, HoldsTheIpv4StateOfEveryInterface) {
    auto store = IfaddrsDynamicStore::open();
    ASSERT_TRUE(store);
    // The argument is a pattern, not a literal key: here ".*" spans the interface-name segment.
    auto keys = store->copyKeyList("State:/Network/Service/.*/IPv4");
    ASSERT_TRUE(keys);
    ASSERT_FALSE(keys->empty());
    EXPECT_EQ(keys->front(), "State:/Network/Service/lo/IPv4");  // index 1 comes first
    auto lo = store->copyValue("State:/Network/Service/lo/IPv4");
    ASSERT_TRUE(lo);
    EXPECT_EQ((*lo)["InterfaceName"], "lo");
    ASSERT_TRUE((*lo)["Addresses"].is_array());
    EXPECT_NE(std::find((*lo)["Addresses"].begin(), (*lo)["Addresses"].end(), "127.0.0.1"), (*lo)["Addresses"].end());
}

TEST(IfaddrsDynamicStore, PatternsMatchWholeKeys) {
    auto store = IfaddrsDynamicStore::open();
    ASSERT_TRUE(store);
    EXPECT_EQ(store->copyKeyList("State:/Network/Service/lo/IPv4"),
              std::vector<std::string>{"State:/Network/Service/lo/IPv4"});
    // A prefix of an existing key matches nothing, so a pattern must cover the whole key.
    EXPECT_EQ(store->copyKeyList("State:/Network/Service/lo"), std::vector<std::string>{});
    EXPECT_EQ(store->copyKeyList("State:/Network/Service/.*/IPv6"), std::vector<std::string>{});
    // An unbalanced parenthesis makes the pattern invalid, which yields an empty optional rather
    // than an empty list.
    EXPECT_FALSE(store->copyKeyList("State:/Network/Service/(.*/IPv4"));
    // A key that is not held gives no value.
    EXPECT_FALSE(store->copyValue("State:/Network/Service/no-such-interface/IPv4"));
}

// A getifaddrs list made by hand: each interface once without an address (as the kernel
// lists its link) and then with each of its IPv4 addresses.
class FakeInterfaces {
public:
    // Appends one node without an address, then one node per IPv4 address, all sharing the same
    // name and flags.
    void add(const char* name, bool up, std::vector<const char*> ipv4) {
        const unsigned flags = up ? IFF_UP | IFF_RUNNING : 0;
        push(name, flags, nullptr);
        for (const char* address : ipv4) {
            // Each sockaddr_in lives on the heap, so the raw pointer stored in the node stays
            // valid when addresses_ grows or the unique_ptr is moved.
            auto in = std::make_unique<sockaddr_in>();
            in->sin_family = AF_INET;
            ::inet_pton(AF_INET, address, &in->sin_addr);
            push(name, flags, reinterpret_cast<sockaddr*>(in.get()));
            addresses_.push_back(std::move(in));
        }
    }
    const ifaddrs* list() {
        // Links the nodes in insertion order. The last ifa_next stays null because make_unique
        // value-initialises the struct.
        for (size_t i = 0; i + 1 < nodes_.size(); ++i) nodes_[i]->ifa_next = nodes_[i + 1].get();
        // With no nodes it returns nullptr.
        return nodes_.empty() ? nullptr : nodes_.front().get();
    }

private:
    void push(const char* name, unsigned flags, sockaddr* address) {
        auto node = std::make_unique<ifaddrs>();
        // ifa_name is a char*, but the names are string literals that are never written through.
        node->ifa_name = const_cast<char*>(name);
        node->ifa_flags = flags;
        node->ifa_addr = address;
        nodes_.push_back(std::move(node));
    }
    std::vector<std::unique_ptr<ifaddrs>> nodes_;
    std::vector<std::unique_ptr<sockaddr_in>> addresses_;
};

TEST(IfaddrsDynamicStore, OnlyInterfacesThatAreUpWithAnIpv4AddressHaveState) {
    FakeInterfaces interfaces;
    interfaces.add("lo", true, {"127.0.0.1"});
    interfaces.add("tun0", false, {});            // made, never configured
    interfaces.add("tun1", false, {"10.8.0.2"});  // addressed, but down
    interfaces.add("tun2", true, {});             // up, no IPv4 (IPv6 only)
    interfaces.add("wg0", true, {"10.7.0.2", "10.7.0.3"});
    auto entries = IfaddrsDynamicStore::entriesFrom(interfaces.list());
    // Only lo and wg0 qualify: tun0 is down with no address, tun1 is addressed but down, and tun2
    // is up with no IPv4. The address-less link node before each interface must not create an
    // entry on its own.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].key, "State:/Network/Service/lo/IPv4");
    EXPECT_EQ(entries[1].key, "State:/Network/Service/wg0/IPv4");
    // Both wg0 addresses go into one entry, in list order.
    EXPECT_EQ(entries[1].value, (nlohmann::json{{"InterfaceName", "wg0"}, {"Addresses", {"10.7.0.2", "10.7.0.3"}}}));
}

}  // namespace
}  // namespace vlx::platform
