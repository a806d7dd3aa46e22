#include <gtest/gtest.h>

#include <regex>

#include "core/AppVersion.h"
#include "implementations/DefaultLocalizer.h"
#include "platform/session/AppDirectoryBundle.h"
#include "support/TempEnv.h"

namespace vlx {
namespace {

using platform::AppDirectoryBundle;

class AppVersionTest : public ::testing::Test {
protected:
    test::TempEnv env;
    std::string bundle = env.path("apps/vantrel.app");

    void SetUp() override { AppDirectoryBundle::setMain(std::make_shared<AppDirectoryBundle>(bundle)); }
    void TearDown() override { AppDirectoryBundle::setMain(nullptr); }
    void writeInfo(const std::string& json) { test::writeFile(bundle + "/Contents/Info.json", json); }
};

TEST_F(AppVersionTest, BuildNumberParsesWholeDecimalStringsOnly) {
    struct Case {
        const char* info;
        int build;
    } cases[] = {{R"({"CFBundleVersion":"42"})", 42}, {R"({"CFBundleVersion":"4.2"})", 1},
                 {R"({"CFBundleVersion":42})", 1},    {R"({})", 1},
                 {R"({"CFBundleVersion":" 42"})", 1}, {R"({"CFBundleVersion":"-3"})", -3},
                 {R"({"CFBundleVersion":"+7"})", 7},  {"not json", 1}};
    for (const auto& c : cases) {
        writeInfo(c.info);
        EXPECT_EQ(AppVersion::buildNumber(), c.build) << c.info;
    }
}

TEST_F(AppVersionTest, VersionFallsBackWhenMissing) {
    writeInfo(R"({"CFBundleShortVersionString":"2.1.0"})");
    EXPECT_EQ(AppVersion::buildVersion(), "2.1.0");
    writeInfo(R"({})");
    EXPECT_EQ(AppVersion::buildVersion(), "1.0.1");
    EXPECT_EQ(AppVersion::displayVersion(), "1.0.1");
}

TEST_F(AppVersionTest, UserAgentHasSevenFieldsInOrder) {
    writeInfo(R"({"CFBundleVersion":"57","CFBundleShortVersionString":"2.1.0"})");
    env.set("LANG", "de_DE.UTF-8");
    std::string ua = AppVersion::userAgent();
    std::regex re(
        R"(appName=vantrel;osName=Linux;appBuild=57;appVersion=2\.1\.0;osVersion=\d+\.\d+\.\d+;arch=[A-Za-z0-9_]+;lang=de-DE)");
    EXPECT_TRUE(std::regex_match(ua, re)) << ua;
}

TEST_F(AppVersionTest, UserAgentNeverCarriesLineBreaks) {
    writeInfo("{\"CFBundleShortVersionString\":\"2.0\\r\\nX-Injected: 1\"}");
    env.set("LANGUAGE", "fr_FR\r\nEvil: yes:en");
    std::string ua = AppVersion::userAgent();
    EXPECT_EQ(ua.find('\r'), std::string::npos);
    EXPECT_EQ(ua.find('\n'), std::string::npos);
    EXPECT_TRUE(ua.ends_with(";lang=fr-FREvil")) << ua;
}

TEST_F(AppVersionTest, LanguageFallsBackToEnglish) {
    struct Case {
        const char* lang;
        const char* expected;
    } cases[] = {{"C", "en"}, {"POSIX", "en"}, {"", "en"}, {"pt_BR.UTF-8", "pt-BR"}, {"ru_RU@euro", "ru-RU"}};
    for (const auto& c : cases) {
        env.set("LANG", c.lang);
        EXPECT_EQ(AppVersion::userLanguage(), c.expected) << c.lang;
    }
}

TEST_F(AppVersionTest, LocalizerReadsTheBundleTableAndShowsMissingKeysAsKeys) {
    test::writeFile(
        bundle + "/Contents/Resources/en.lproj/Localizable.strings",
        "/* comment */\n\"Connected\" = \"You are \\\"connected\\\".\";\n// line\n\"Version\"=\"Version\";\n");
    DefaultLocalizer localizer;
    EXPECT_EQ(localizer.getLocalizedString("Connected"), "You are \"connected\".");
    EXPECT_EQ(localizer.getLocalizedString("Version"), "Version");
    EXPECT_EQ(localizer.getLocalizedString("NoSuchKey"), "NoSuchKey");
}

TEST(AppDirectoryBundle, FoundOnlyAboveTheExecutableWithInfoJson) {
    test::TempEnv env;
    test::writeFile(env.path("x/vantrel.app/Contents/Info.json"), "{}");
    test::writeFile(env.path("x/vantrel.app/Contents/bin/vantrel"), "");
    EXPECT_EQ(AppDirectoryBundle::findBundleAbove(env.path("x/vantrel.app/Contents/bin/vantrel")),
              env.path("x/vantrel.app"));
    test::writeFile(env.path("y/other.app/Contents/bin/vantrel"), "");
    EXPECT_EQ(AppDirectoryBundle::findBundleAbove(env.path("y/other.app/Contents/bin/vantrel")), "");
}

TEST(StringTable, ShippedTableDefinesEveryBackEndKey) {
    auto table = DefaultLocalizer::parseStrings(
        test::readFile(std::string(VLX_SOURCE_DIR) + "/resources/en.lproj/Localizable.strings"));
    for (const char* key : {"SystemTrafficForwardingError", "EmptyLink", "WrongUrl", "AccessRestricted", "ConfigError",
                            "ServerError", "Disconnected", "Connected", "LocalServerError", "TimeoutFriendly",
                            "NoInternet", "ConnectionFailed", "ConnectionFailedFriendly", "ConfigUpdated",
                            "ConfigUpdateFailed", "DiagnosticsCompleted", "SubscriptionExpired", "Version",
                            "ConfigLinkRefused", "ConfigServerFailed", "LocalPortNotAllowed", "LocalServerFailed",
                            "ProxyAccountRefused"}) {
        ASSERT_TRUE(table.count(key)) << key;
        EXPECT_FALSE(table[key].empty()) << key;
    }
}

}  // namespace
}  // namespace vlx
