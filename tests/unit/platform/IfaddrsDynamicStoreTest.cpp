#include <gtest/gtest.h>

#include "platform/IfaddrsDynamicStore.h"

namespace vlx::platform {
namespace {

TEST(IfaddrsDynamicStore, HoldsTheIpv4StateOfEveryInterface) {
    auto store = IfaddrsDynamicStore::open();
    ASSERT_TRUE(store);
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
    EXPECT_EQ(store->copyKeyList("State:/Network/Service/lo"), std::vector<std::string>{});
    EXPECT_EQ(store->copyKeyList("State:/Network/Service/.*/IPv6"), std::vector<std::string>{});
    EXPECT_FALSE(store->copyKeyList("State:/Network/Service/(.*/IPv4"));
    EXPECT_FALSE(store->copyValue("State:/Network/Service/no-such-interface/IPv4"));
}

} // namespace
} // namespace vlx::platform
