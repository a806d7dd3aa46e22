/*
 * Checks how VantrelFetcher downloads proxy settings from a credentials link. Each test registers
 * replies on a TLS test site that answers for two configuration host names, stores the link in
 * VlxSettings backed by a JSON file in a temp directory, and runs fetchCredentialsAsync with the
 * site's client. Assertions cover the parsed ProxySettings, the requests the site saw, the exact
 * log lines, and the tool tips recorded by the callbacks. Looping tests call freshRecorders per
 * case, so each check sees one fetch's output. Several tests also check that no log line carries
 * the password, the token or raw control characters.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "connection/VantrelFetcher.h"
#include "core/AppVersion.h"
#include "doubles/RecordingLogger.h"
#include "doubles/RecordingUICallbacks.h"
#include "doubles/StaticLocalizer.h"
#include "platform/files/JsonFileUserDefaults.h"
#include "support/OriginHttpServer.h"
#include "support/SecretPieces.h"
#include "support/TempEnv.h"
#include "support/TlsTestSite.h"

namespace vlx {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// server_port is a JSON string here and still parses to 3128, and message.type 2 is read as
// StatusMessageType::expiresSoon.
const std::string goodReply = R"({"userprofile": "alice", "server": "proxy.example.net", "server_port": "3128",
    "server_password": "pa55-w0rd", "wayname": "Frankfurt-2", "message": {"type": 2, "text": "3 days left"}})";

class VantrelFetcherTest : public ::testing::Test {
protected:
    void SetUp() override { freshRecorders(); }

    // New logger and callbacks for the next fetcher.
    void freshRecorders() {
        // The pointers are replaced rather than cleared, so an earlier fetcher would still log
        // into the old recorder. fetch() builds its fetcher only after the reset.
        logger_ = std::make_shared<test::RecordingLogger>();
        callbacks_ = std::make_shared<test::RecordingUICallbacks>();
    }

    // Runs one fetch of link with a client that reaches the configuration hosts on the test server.
    std::optional<VantrelFetcher::ProxySettings> fetch(const std::string& link) {
        // The link goes through settings_ and is read back, so the fetch uses what
        // credentialsLink() returns after storing.
        settings_.setCredentialsLink(link);
        VantrelFetcher fetcher(callbacks_, logger_, localizer_, site_.client());
        // The result is used directly: a value on success, nullopt on every failure these tests
        // cover.
        return fetcher.fetchCredentialsAsync(settings_.credentialsLink());
    }

    // The callbacks record every UI call, so empty means nothing at all was shown.
    void expectNothingShown() { EXPECT_TRUE(callbacks_->calls().empty()); }

    test::TempEnv env_;
    test::TlsTestSite site_{{"vantrel-config.com", "vantrel-config.net"}};
    std::shared_ptr<test::RecordingLogger> logger_;
    std::shared_ptr<test::RecordingUICallbacks> callbacks_;
    // Each key maps to "text of " plus the key, so a recorded tool tip names the key that chose
    // it.
    std::shared_ptr<test::StaticLocalizer> localizer_ = std::make_shared<test::StaticLocalizer>(
        std::map<std::string, std::string>{{"AccessRestricted", "text of AccessRestricted"},
                                           {"ConfigError", "text of ConfigError"},
                                           {"ConfigLinkRefused", "text of ConfigLinkRefused"},
                                           {"ConfigServerFailed", "text of ConfigServerFailed"},
                                           {"ServerError", "text of ServerError"},
                                           {"WrongUrl", "text of WrongUrl"}});
    VlxSettings settings_{std::make_shared<platform::JsonFileUserDefaults>(env_.path("defaults.json"))};
};

TEST_F(VantrelFetcherTest, DownloadsTheConfigurationFromTheLinkWithTheUserAgent) {
    // An exact match on a path holding '+', '=' and a one-character segment shows the fetcher
    // requests the link's path as written.
    site_.server().on("/getonlineconfigsq/QUJD+/=/Frankfurt-2", test::TestResponse::json(goodReply));

    auto result = fetch("https://vantrel-config.com/getonlineconfigsq/QUJD+/=/Frankfurt-2");

    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->userprofile, "alice");
    EXPECT_EQ(result->server, "proxy.example.net");
    EXPECT_EQ(result->server_port, 3128);
    EXPECT_EQ(result->server_password, "pa55-w0rd");
    EXPECT_EQ(result->wayname, "Frankfurt-2");
    EXPECT_EQ(result->message.type, StatusMessageType::expiresSoon);
    EXPECT_EQ(result->message.text, "3 days left");

    auto requests = site_.server().requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    // The Host header is the link's name, not the address the site's client connects to.
    EXPECT_EQ(requests[0].header("Host"), "vantrel-config.com");
    const auto userAgent = requests[0].header("User-Agent");
    EXPECT_EQ(userAgent, AppVersion::userAgent());
    // The regex fixes the field order and separators of the user agent, not just its presence.
    EXPECT_THAT(userAgent, MatchesRegex("appName=vantrel;osName=Linux;appBuild=[0-9]+;appVersion=[^;]+;"
                                        "osVersion=[0-9]+\\.[0-9]+\\.[0-9]+;arch=(x86_64|aarch64);lang=[^;]+"));

    // Profile, server and route name, in that order; never the password.
    EXPECT_THAT(logger_->messages(),
                ElementsAre("Got profile: alice", "Server: proxy.example.net", "Way name: Frankfurt-2"));
    expectNothingShown();
}

TEST_F(VantrelFetcherTest, ReachesTheSecondDomainAndFollowsRedirects) {
    // The link names the .net host and the redirect points to .com. Both are served by the same
    // site, so two requests arrive.
    site_.server().on("/getonlineconfigsq/abc",
                      test::TestResponse::redirect(302, "https://vantrel-config.com/getonlineconfigsq/moved"));
    site_.server().on("/getonlineconfigsq/moved",
                      test::TestResponse::json(R"({"server": "10.1.2.3", "server_port": 8080})"));

    auto result = fetch("https://vantrel-config.net/getonlineconfigsq/abc");

    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->server, "10.1.2.3");
    EXPECT_EQ(result->server_port, 8080);
    // A reply without a message leaves type at zero, and the fetch still succeeds.
    EXPECT_EQ(result->message.type, StatusMessageType{0});
    // No route name: no "Way name: " entry.
    EXPECT_THAT(logger_->messages(), ElementsAre("Got profile: ", "Server: 10.1.2.3"));
    auto requests = site_.server().requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("Host"), "vantrel-config.net");
    // The follow-up request after the redirect still carries the user agent.
    EXPECT_EQ(requests[1].header("User-Agent"), AppVersion::userAgent());
}

TEST_F(VantrelFetcherTest, ARefusedDownloadShowsTheKeyedErrorAndLogsLinkAndCode) {
    // From these cases, 403 alone gives AccessRestricted, and 400, 404 and 499 give
    // ConfigLinkRefused. 429, 5xx, 204 and 399 give ConfigServerFailed, so even a valid body fails
    // unless the status is accepted.
    const std::pair<int, std::string> cases[] = {
        {403, "AccessRestricted"},   {400, "ConfigLinkRefused"},  {404, "ConfigLinkRefused"},
        {499, "ConfigLinkRefused"},  {429, "ConfigServerFailed"}, {500, "ConfigServerFailed"},
        {502, "ConfigServerFailed"}, {204, "ConfigServerFailed"}, {399, "ConfigServerFailed"},
    };
    for (const auto& [status, key] : cases) {
        SCOPED_TRACE(status);
        const std::string path = "/getonlineconfigsq/status" + std::to_string(status);
        const std::string link = "https://vantrel-config.com" + path;
        // Every case sends the good body, so only the status decides the failure.
        site_.server().on(path, test::TestResponse::json(goodReply, status));
        freshRecorders();

        EXPECT_FALSE(fetch(link).has_value());
        // The token yields the proxy password: the link is logged without it.
        EXPECT_THAT(logger_->messages(),
                    ElementsAre("Can't load config from https://vantrel-config.com/getonlineconfigsq/<token>\nCode: " +
                                std::to_string(status)));
        // The code appears as "Code: 403", so counting "status403" checks that the path segment
        // itself is absent.
        EXPECT_EQ(logger_->count("status" + std::to_string(status)), 0u);
        EXPECT_THAT(callbacks_->toolTips(), ElementsAre(std::make_pair("text of " + key, 3)));
    }
}

TEST_F(VantrelFetcherTest, RepliesThatCannotConfigureAProxyAreLoggedFailures) {
    // The causes show parse errors, type errors naming the target type, and range checks. "80a"
    // and a missing port both read as 0 and fail the range check rather than the type check.
    // 4294967297 is reported whole, so the check sees the 64-bit value; cut to 32 bits it would be
    // 1 and pass. A string message.type is a type error, unlike a string port.
    const std::pair<std::string, std::string> cases[] = {
        {"", "JSON data corrupted: "},
        {"<html>maintenance</html>", "JSON data corrupted: "},
        {R"({"server": "a", "server_port": 80)", "JSON data corrupted: "},
        {"[1, 2]", "JSON type mismatch for type VantrelFetcher::ProxySettings: "},
        {R"({"server": "a", "server_port": 80, "userprofile": 12})", "JSON type mismatch for type std::string: "},
        {R"({"server": "a", "server_port": 80, "message": {"type": "2"}})",
         "JSON type mismatch for type std::int64_t: "},
        {"{}", "Invalid configuration: no server"},
        {R"({"server": "", "server_port": 80})", "Invalid configuration: no server"},
        {R"({"server": "a"})", "Invalid configuration: server_port 0 is outside 1-65535"},
        {R"({"server": "a", "server_port": "80a"})", "Invalid configuration: server_port 0 is outside 1-65535"},
        {R"({"server": "a", "server_port": 65536})", "Invalid configuration: server_port 65536 is outside 1-65535"},
        {R"({"server": "a", "server_port": -443})", "Invalid configuration: server_port -443 is outside 1-65535"},
        {R"({"server": "a", "server_port": 4294967297})",
         "Invalid configuration: server_port 4294967297 is outside 1-65535"},
    };
    int n = 0;
    for (const auto& [body, line] : cases) {
        SCOPED_TRACE(body);
        // A new path per case keeps each reply from being served by an earlier registration.
        const std::string path = "/getonlineconfigsq/reply" + std::to_string(++n);
        site_.server().on(path, test::TestResponse::json(body));
        freshRecorders();

        EXPECT_FALSE(fetch("https://vantrel-config.com" + path).has_value());
        ASSERT_EQ(logger_->messages().size(), 1u);
        // StartsWith, because the parser's detail follows the prefix.
        EXPECT_THAT(logger_->messages()[0], StartsWith(line));
        // The server answered: what it sent is no configuration.
        EXPECT_THAT(callbacks_->toolTips(), ElementsAre(std::make_pair(std::string("text of ConfigError"), 3)));
    }
}

TEST_F(VantrelFetcherTest, PortsAtTheEdgesOfTheRangeAreAccepted) {
    // The bounds 1 and 65535 pass, as does "+443" as a string, so a leading plus is tolerated in
    // the string form.
    for (const char* port : {"1", "65535", "\"+443\""}) {
        SCOPED_TRACE(port);
        // Registering the same path again replaces its reply, which the cut-reply test also relies
        // on.
        site_.server().on("/getonlineconfigsq/edge",
                          test::TestResponse::json(std::string(R"({"server": "a", "server_port": )") + port + "}"));
        auto result = fetch("https://vantrel-config.com/getonlineconfigsq/edge");
        ASSERT_TRUE(result.has_value());
        EXPECT_GE(result->server_port, 1);
        EXPECT_LE(result->server_port, 65535);
    }
}

TEST_F(VantrelFetcherTest, RequestsThatReachNoServerAreLoggedAndSaySo) {
    site_.server().on("/getonlineconfigsq/abc", test::TestResponse::json(goodReply));
    settings_.setCredentialsLink("https://vantrel-config.com/getonlineconfigsq/abc");

    // A server whose certificate the system does not trust.
    VantrelFetcher untrusting(callbacks_, logger_, localizer_,
                              std::make_shared<CurlHttpClient>(CurlHttpClient::Options{site_.connectTo(), ""}));
    // The site's host mapping is kept but its authority's certificate is not passed, so the TLS
    // handshake fails.
    EXPECT_FALSE(untrusting.fetchCredentialsAsync(settings_.credentialsLink()).has_value());
    // Nothing listening where the host leads.
    VantrelFetcher refused(callbacks_, logger_, localizer_,
                           std::make_shared<CurlHttpClient>(CurlHttpClient::Options{
                               {"vantrel-config.com:443:127.0.0.1:1"}, site_.authority().certificatePath()}));
    EXPECT_FALSE(refused.fetchCredentialsAsync(settings_.credentialsLink()).has_value());

    auto lines = logger_->messages();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(lines[0], StartsWith("Network request failed: "));
    EXPECT_THAT(lines[0], HasSubstr("certificate"));
    EXPECT_THAT(lines[1], StartsWith("Network request failed: "));
    // The cause carries the transport library's own wording for the failed connect.
    EXPECT_THAT(lines[1], HasSubstr("127.0.0.1 port 1"));
    // Neither fetch reached the HTTP layer.
    EXPECT_TRUE(site_.server().requests().empty());
    // Failures before any answer give ServerError, while answered but unusable replies give
    // ConfigError.
    EXPECT_THAT(callbacks_->toolTips(), ElementsAre(std::make_pair(std::string("text of ServerError"), 3),
                                                    std::make_pair(std::string("text of ServerError"), 3)));
}

TEST_F(VantrelFetcherTest, ALinkThatIsNoUrlIsLoggedAndNeverRequested) {
    // The links are empty, free text, and a URL without a scheme. None of them is ever requested.
    for (const std::string link : {"", "not a link", "vantrel-config.com/getonlineconfigsq/abc"}) {
        freshRecorders();
        EXPECT_FALSE(fetch(link).has_value());
        // Even a link that is not a URL is logged only as <token>.
        EXPECT_THAT(logger_->messages(), ElementsAre("Invalid URL: <token>"));
        EXPECT_THAT(callbacks_->toolTips(), ElementsAre(std::make_pair(std::string("text of WrongUrl"), 3)));
    }
    EXPECT_TRUE(site_.server().requests().empty());
}

TEST_F(VantrelFetcherTest, ValuesFromTheReplyCannotForgeLogLines) {
    site_.server().on(
        "/getonlineconfigsq/forged",
        test::TestResponse::json(R"JSON({"userprofile": "bob\r\n2026-01-01 00:00:00 GMT+0: status: ok (1)",
        "server": "proxy.example.net\u2028x", "server_port": 8080, "wayname": "a\nb"})JSON"));
    // A raw newline inside a JSON string is invalid, so this reply fails to parse, and its error
    // line must not echo the newline.
    site_.server().on("/getonlineconfigsq/broken", test::TestResponse::json("{\"server\": \"unterminated\nline"));

    ASSERT_TRUE(fetch("https://vantrel-config.com/getonlineconfigsq/forged").has_value());
    fetch("https://vantrel-config.com/getonlineconfigsq/broken");

    auto lines = logger_->messages();
    ASSERT_EQ(lines.size(), 4u);
    // Control characters come out as backslash escapes, so each value stays on its own line.
    EXPECT_EQ(lines[0], "Got profile: bob\\r\\n2026-01-01 00:00:00 GMT+0: status: ok (1)");
    EXPECT_EQ(lines[1], "Server: proxy.example.net\\u2028x");
    EXPECT_EQ(lines[2], "Way name: a\\nb");
    EXPECT_THAT(lines[3], StartsWith("JSON data corrupted: "));
    for (const auto& line : lines) {
        // No line may contain CR, LF, VT, FF or U+2028.
        EXPECT_EQ(line.find_first_of("\r\n\v\f"), std::string::npos) << line;
        EXPECT_EQ(line.find("\u2028"), std::string::npos) << line;
    }
}

TEST_F(VantrelFetcherTest, AnOversizedReplyOrADowngradeToHttpIsRefused) {
    test::OriginHttpServer plain(test::OriginHttpServer::Mode::keepAlive, goodReply);
    // 2 << 20 is 2097152 bytes of 'x', twice the 1048576-byte limit named in the log line below.
    site_.server().on("/getonlineconfigsq/huge",
                      test::TestResponse::json(R"({"server": ")" + std::string(2 << 20, 'x') + R"("})"));
    // The redirect to plain HTTP is refused before connecting, as connectionsAccepted() of 0
    // shows.
    site_.server().on("/getonlineconfigsq/downgrade",
                      test::TestResponse::redirect(301, plain.url("/getonlineconfigsq/QUJDZGVm")));

    EXPECT_FALSE(fetch("https://vantrel-config.com/getonlineconfigsq/huge").has_value());
    EXPECT_FALSE(fetch("https://vantrel-config.com/getonlineconfigsq/downgrade").has_value());

    auto lines = logger_->messages();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Network request failed: the response is larger than 1048576 bytes");
    EXPECT_THAT(lines[1], StartsWith("Network request failed: "));
    // The token in the plain URL's path never reaches the log.
    EXPECT_EQ(logger_->count("QUJDZGVm"), 0u);
    EXPECT_EQ(plain.connectionsAccepted(), 0) << "the link was never sent in clear text";
    // The server answered both times, with nothing that could be used.
    EXPECT_THAT(callbacks_->toolTips(), ElementsAre(std::make_pair(std::string("text of ConfigError"), 3),
                                                    std::make_pair(std::string("text of ConfigError"), 3)));
}

TEST_F(VantrelFetcherTest, NoLogEntryEverHoldsThePassword) {
    site_.server().on("/getonlineconfigsq/ok", test::TestResponse::json(goodReply));
    site_.server().on("/getonlineconfigsq/bad",
                      test::TestResponse::json(R"({"server_password": "pa55-w0rd", "server": 5})"));
    site_.server().on("/getonlineconfigsq/refused", test::TestResponse::json(goodReply, 403));
    for (const char* path : {"ok", "bad", "refused"})
        fetch(std::string("https://vantrel-config.com/getonlineconfigsq/") + path);

    // 3 lines for ok (profile, server, way name), 1 for bad and 1 for refused: 5 in all.
    EXPECT_EQ(logger_->messages().size(), 5u);
    EXPECT_EQ(logger_->count("pa55-w0rd"), 0u);
}

TEST_F(VantrelFetcherTest, AReplyCutAtAnyByteLogsNoPieceOfTheCredentialsOrTheToken) {
    const std::string userName = "Ux7qJw";
    const std::string password = "S3cr3tPw-Zq9k";
    const std::string token = "Qk7tZ+9wVx==";
    const std::string link = "https://vantrel-config.com/getonlineconfigsq/" + token + "/Frankfurt-2";
    const std::string configuration = R"({"userprofile":")" + userName +
                                      R"(","server":"203.0.113.9","server_port":3128,"server_password":")" +
                                      password + R"(","wayname":"Frankfurt-2","message":{"type":1,"text":"ok"}})";
    const auto secrets = test::secretPieces({userName, password, token});

    // Each cut twice, through the real server: as a whole answer of that length (the parser
    // sees the cut) and as an answer that announces the whole length and ends early.
    for (size_t cut = 0; cut < configuration.size(); ++cut) {
        SCOPED_TRACE(configuration.substr(0, cut));
        site_.server().on("/getonlineconfigsq/" + token + "/Frankfurt-2",
                          test::TestResponse::json(configuration.substr(0, cut)));
        freshRecorders();
        EXPECT_FALSE(fetch(link).has_value());
        auto ended = test::TestResponse::json(configuration);
        // The reply announces the whole length and then stops, so the transport reports the short
        // body instead of the parser.
        ended.truncateAfter = cut;
        site_.server().on("/getonlineconfigsq/" + token + "/Frankfurt-2", ended);
        EXPECT_FALSE(fetch(link).has_value());

        // Each failure is logged once, with its cause and without the reply's text.
        const auto lines = logger_->messages();
        // Fresh recorders per round mean exactly the two failures of this cut.
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_THAT(lines[0], StartsWith("JSON data corrupted: "));
        EXPECT_THAT(lines[1], StartsWith("Network request failed: "));
        for (const auto& line : lines) EXPECT_EQ(test::firstPieceIn(line, secrets), "") << line;
        // The server answered both times, with less than a configuration.
        EXPECT_THAT(callbacks_->toolTips(), ElementsAre(std::make_pair(std::string("text of ConfigError"), 3),
                                                        std::make_pair(std::string("text of ConfigError"), 3)));
    }
    // The whole configuration connects, so the cuts above failed for being cut alone.
    site_.server().on("/getonlineconfigsq/" + token + "/Frankfurt-2", test::TestResponse::json(configuration));
    // The same route with the full body succeeds, so only the cut made the earlier fetches fail.
    ASSERT_TRUE(fetch(link).has_value());
}

}  // namespace
}  // namespace vlx
