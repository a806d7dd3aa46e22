#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "connection/LinkValidator.h"
#include "doubles/RecordingUICallbacks.h"
#include "doubles/StaticLocalizer.h"

namespace vlx {
namespace {

const std::string base = "https://vantrel-config.com/getonlineconfigsq/";

struct LinkCase {
    const char* what;
    std::string link;
    // "" when accepted, else the key whose text is shown.
    std::string expectedKey;
};

class LinkValidatorTest : public ::testing::TestWithParam<LinkCase> {
protected:
    test::StaticLocalizer localizer_{
        std::map<std::string, std::string>{{"EmptyLink", "text of EmptyLink"}, {"WrongUrl", "text of WrongUrl"}}};
};

TEST_P(LinkValidatorTest, AcceptsOnlyTheConfigurationShape) {
    const auto& c = GetParam();
    test::RecordingUICallbacks callbacks;
    const bool accepted = LinkValidator::validateCredentialsLink(c.link, callbacks, localizer_);

    if (c.expectedKey.empty()) {
        EXPECT_TRUE(accepted);
        EXPECT_TRUE(callbacks.calls().empty());
    } else {
        EXPECT_FALSE(accepted);
        // Exactly one error tool-tip with the localized text; nothing else reported.
        EXPECT_EQ(callbacks.toolTips(), (std::vector<std::pair<std::string, int>>{{"text of " + c.expectedKey, 3}}));
        EXPECT_EQ(callbacks.calls().size(), 1u);
    }
}

std::string longToken(size_t length) {
    std::string token;
    token.reserve(length);
    const std::string alphabet = "ABCxyz019+/=";
    for (size_t i = 0; i < length; ++i) token.push_back(alphabet[i % alphabet.size()]);
    return token;
}

INSTANTIATE_TEST_SUITE_P(
    Links, LinkValidatorTest,
    ::testing::Values(
        LinkCase{"plain token on .com", base + "QUJDRA==", ""},
        LinkCase{"plain token on .net", "https://vantrel-config.net/getonlineconfigsq/QUJDRA==", ""},
        LinkCase{"token with every Base64 character", base + "az+AZ/09=", ""},
        LinkCase{"token spanning slashes", base + "ab/cd/ef", ""},
        LinkCase{"token with a trailing slash", base + "abc/", ""},
        LinkCase{"token then a route name", base + "abc/route-name-2", ""},
        LinkCase{"last piece of token characters only", base + "abc/x+y=", ""},
        LinkCase{"token starting with a slash", base + "/abc", ""},
        LinkCase{"very long token", base + longToken(1'000'000), ""},
        LinkCase{"very long token then a name", base + longToken(1'000'000) + "/my-way", ""},

        LinkCase{"empty", "", "EmptyLink"}, LinkCase{"only spaces", "   ", "WrongUrl"},
        LinkCase{"leading space", " " + base + "abc", "WrongUrl"},
        LinkCase{"trailing space", base + "abc ", "WrongUrl"},
        LinkCase{"trailing line feed", base + "abc\n", "WrongUrl"},
        LinkCase{"space inside the token", base + "ab c", "WrongUrl"},
        LinkCase{"upper-case scheme", "HTTPS://vantrel-config.com/getonlineconfigsq/abc", "WrongUrl"},
        LinkCase{"http scheme", "http://vantrel-config.com/getonlineconfigsq/abc", "WrongUrl"},
        LinkCase{"upper-case host", "https://Vantrel-Config.com/getonlineconfigsq/abc", "WrongUrl"},
        LinkCase{"upper-case domain", "https://vantrel-config.COM/getonlineconfigsq/abc", "WrongUrl"},
        LinkCase{"other top-level domain", "https://vantrel-config.org/getonlineconfigsq/abc", "WrongUrl"},
        LinkCase{"longer top-level domain", "https://vantrel-config.comx/getonlineconfigsq/abc", "WrongUrl"},
        LinkCase{"dot taken literally", "https://vantrel-configxcom/getonlineconfigsq/abc", "WrongUrl"},
        LinkCase{"other host", "https://vantrel-configs.com/getonlineconfigsq/abc", "WrongUrl"},
        LinkCase{"subdomain", "https://www.vantrel-config.com/getonlineconfigsq/abc", "WrongUrl"},
        LinkCase{"user part", "https://me@vantrel-config.com/getonlineconfigsq/abc", "WrongUrl"},
        LinkCase{"port", "https://vantrel-config.com:443/getonlineconfigsq/abc", "WrongUrl"},
        LinkCase{"other path segment", "https://vantrel-config.com/getonlineconfig/abc", "WrongUrl"},
        LinkCase{"upper-case path segment", "https://vantrel-config.com/GetOnlineConfigSq/abc", "WrongUrl"},
        LinkCase{"extra segment before the path", "https://vantrel-config.com/api/getonlineconfigsq/abc", "WrongUrl"},
        LinkCase{"empty token", base, "WrongUrl"}, LinkCase{"no path at all", "https://vantrel-config.com", "WrongUrl"},
        LinkCase{"hyphen before the last slash", base + "abc/my-way/more", "WrongUrl"},
        LinkCase{"hyphen inside the token", base + "ab-c", "WrongUrl"},
        LinkCase{"name with hyphen and plus", base + "abc/my-way+", "WrongUrl"},
        LinkCase{"name with hyphen and equals", base + "abc/my-way=", "WrongUrl"},
        LinkCase{"name with underscore", base + "abc/my_way", "WrongUrl"},
        LinkCase{"slash after the name", base + "abc/my-way/", "WrongUrl"},
        LinkCase{"query", base + "abc?x=1", "WrongUrl"}, LinkCase{"fragment", base + "abc#top", "WrongUrl"},
        LinkCase{"percent escape", base + "ab%3D", "WrongUrl"},
        LinkCase{"non-ASCII letter", base + "ab\xc3\xa4", "WrongUrl"},
        LinkCase{"NUL inside", base + std::string("ab\0cd", 5), "WrongUrl"},
        LinkCase{"very long token ending in a query", base + longToken(1'000'000) + "?", "WrongUrl"},
        LinkCase{"very long token with a hyphen early", base + "a-" + longToken(1'000'000), "WrongUrl"}),
    [](const ::testing::TestParamInfo<LinkCase>& info) {
        std::string name;
        for (const char* p = info.param.what; *p; ++p)
            name.push_back(std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
        return name;
    });

TEST(LinkValidatorRedaction, LogsTheLinkWithItsTokenReplaced) {
    struct Case {
        std::string link;
        std::string logged;
    } cases[] = {
        {"https://vantrel-config.com/getonlineconfigsq/QUJD+ZGVm/eg==",
         "https://vantrel-config.com/getonlineconfigsq/<token>"},
        {"https://vantrel-config.net/getonlineconfigsq/QUJDZGVm/home-route",
         "https://vantrel-config.net/getonlineconfigsq/<token>"},
        {"https://vantrel-config.com/getonlineconfigsq/QUJD?x=1#frag",
         "https://vantrel-config.com/getonlineconfigsq/<token>"},
        {"https://user:secret@config.example:8443/other/QUJD", "https://config.example:8443/<token>"},
        {"https://config.example?token=QUJD", "https://config.example?<token>"},
        {"https://config.example/", "https://config.example"},
        {"https://con\r\nfig.example/getonlineconfigsq/QUJD", "https://con\\r\\nfig.example/getonlineconfigsq/<token>"},
        {"QUJDZGVm pasted alone", "<token>"},
        {"", "<token>"},
    };
    for (const auto& c : cases) EXPECT_EQ(LinkValidator::redactedLink(c.link), c.logged) << c.link;
}

}  // namespace
}  // namespace vlx
