#include <gtest/gtest.h>

#include <string>

#include "core/LocalProxyAddress.h"

namespace vlx {
namespace {

TEST(LocalProxyAddress, PortsAreValidFromOneTo65535) {
    const struct {
        long long port;
        bool valid;
    } cases[] = {
        {0, false},
        {1, true},
        {40440, true},
        {65535, true},
        {65536, false},
        {-1, false},
        {-65535, false},
        // A stored value the socket layer would truncate into a small valid port.
        {65536LL + 80, false},
        {(1LL << 32) + 80, false},
    };
    for (const auto& c : cases) EXPECT_EQ(LocalProxyAddress::validPort(c.port), c.valid) << c.port;
}

TEST(LocalProxyAddress, UrlsNameTheLoopbackAddressAndPort) {
    EXPECT_EQ(LocalProxyAddress(40440).url(), "http://127.0.0.1:40440");
    EXPECT_EQ(LocalProxyAddress(1).pacUrl(), "http://127.0.0.1:1/vlx.pac");
    EXPECT_EQ(LocalProxyAddress(65535).port(), 65535);
}

TEST(LocalProxyAddress, OurPacUrlIsRecognisedAtAnyPortAndNothingElse) {
    const struct {
        std::string url;
        bool ours;
    } cases[] = {
        {"http://127.0.0.1:40440/vlx.pac", true},
        {"http://127.0.0.1:1/vlx.pac", true},
        {"http://127.0.0.1:99999/vlx.pac", true},  // a port only digits bound in length
        {LocalProxyAddress(8080).pacUrl(), true},
        {"http://127.0.0.1:/vlx.pac", false},
        {"http://127.0.0.1:123456/vlx.pac", false},
        {"http://127.0.0.1:80a/vlx.pac", false},
        {"http://127.0.0.1/vlx.pac", false},
        {"http://127.0.0.2:40440/vlx.pac", false},
        {"https://127.0.0.1:40440/vlx.pac", false},
        {"http://localhost:40440/vlx.pac", false},
        {"http://127.0.0.1:40440/vlxLocal.pac", false},
        {"http://127.0.0.1:40440/vlx.pac?x", false},
        {"http://127.0.0.1:40440", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(LocalProxyAddress::isPacUrl(c.url), c.ours) << c.url;
}

}  // namespace
}  // namespace vlx
