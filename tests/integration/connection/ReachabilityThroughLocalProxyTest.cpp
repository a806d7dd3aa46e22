/*
 * Drives InternetChecker through the whole chain to TLS test sites that answer for two host names.
 * Each test installs the site's handler and then starts the local proxy with the right or a wrong
 * password. It then checks the result enum, the Host headers the site received, and the checker's
 * log. Checkers get the site's HTTP client, whose options let the test host names lead to the
 * local site. One case builds its own client from clientOptions with changed connectTo mappings.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "connection/InternetChecker.h"
#include "doubles/RecordingLogger.h"
#include "doubles/StaticLocalizer.h"
#include "proxy/NioServer.h"
#include "support/ReservedPort.h"
#include "support/TempEnv.h"
#include "support/TinyproxyProcess.h"
#include "support/TlsTestSite.h"

namespace vlx {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The same user configures tinyproxy and the local proxy, and only the password passed to
// startLocalProxy varies, which is how the refusal case arises.
const std::string user = "vlxuser";
const std::string password = "right-pass";
const std::string firstSite = "https://reach-one.vantrel.test";
const std::string secondSite = "https://reach-two.vantrel.test";

// The whole road of a reachability test: checker -> local proxy (NioServer, adding the
// credentials) -> tinyproxy with BasicAuth -> TLS test sites, all on 127.0.0.1.
class ReachabilityThroughLocalProxyTest : public ::testing::Test {
protected:
    void TearDown() override {
        // The null check covers tests that never call startLocalProxy.
        if (localProxy_) localProxy_->stop();
    }

    void startLocalProxy(const std::string& withPassword) {
        localProxy_ = std::make_unique<NioServer>(serverLogger_);
        localProxy_->start(localPort_.port(), "127.0.0.1", tinyproxy_.port(), user, withPassword);
        // An ASSERT inside a void helper returns only from the helper, so the calling test goes on
        // after a failed start while the failure stays recorded.
        ASSERT_TRUE(localProxy_->running());
    }

    InternetChecker checker(std::vector<std::string> hosts) {
        // Each call builds a fresh checker on the shared logger_, so lines from every checker in a
        // test accumulate together.
        return InternetChecker(logger_, std::move(hosts), sites_.client());
    }

    // Hosts named in the requests that reached the sites, in order.
    std::vector<std::string> hostsSeen() {
        std::vector<std::string> hosts;
        // requests() is read when called, so the list covers only requests made up to that point.
        for (const auto& request : sites_.server().requests()) hosts.push_back(request.header("Host"));
        return hosts;
    }

    test::TempEnv env_;
    const test::ReservedPort localPort_;
    const test::ReservedPort closedPort_;
    std::shared_ptr<test::RecordingLogger> logger_ = std::make_shared<test::RecordingLogger>();
    std::shared_ptr<test::RecordingLogger> serverLogger_ = std::make_shared<test::RecordingLogger>();
    test::TinyproxyProcess tinyproxy_{user, password};
    // One TLS site answers for both names, so hostsSeen tells them apart only by the Host header.
    test::TlsTestSite sites_{{"reach-one.vantrel.test", "reach-two.vantrel.test"}};
    // Declared last, so it is destroyed first, after TearDown has already stopped it.
    std::unique_ptr<NioServer> localProxy_;
};

TEST_F(ReachabilityThroughLocalProxyTest, AnswersTrueThroughTheLocalProxyAndTheRemoteProxy) {
    sites_.server().onAnyPath([](const test::TestRequest&) { return test::TestResponse::text(200, "hello"); });
    startLocalProxy(password);

    EXPECT_EQ(checker({firstSite, secondSite}).isInternetAvailableViaProxy(localPort_.port(), "127.0.0.1"),
              VlxConnectionResult::connected);

    // The first site answered over TLS; the second was never asked; nothing logged.
    EXPECT_THAT(hostsSeen(), ElementsAre("reach-one.vantrel.test"));
    // A success logs nothing at all.
    EXPECT_TRUE(logger_->messages().empty());
}

TEST_F(ReachabilityThroughLocalProxyTest, AWrongPasswordIsRefusedAtTheFirstSiteAndNoFurtherSiteIsSentIt) {
    sites_.server().onAnyPath([](const test::TestRequest&) { return test::TestResponse::text(200, "hello"); });
    startLocalProxy("wrong-pass");

    // The address only shows up in the log line. The 401 from tinyproxy shows that the proxy
    // actually reached was the one on localPort_.
    EXPECT_EQ(checker({firstSite, secondSite}).isInternetAvailableViaProxy(localPort_.port(), "198.51.100.4"),
              VlxConnectionResult::accountRefused);

    auto lines = logger_->messages();
    // Exactly two lines: a refused account ends the run at the first site, so neither the second
    // site's pair nor the summary line appears.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(lines[0], StartsWith(firstSite + " is unreachable via vantrel at 198.51.100.4: "));
    // The cause names the remote proxy's refusal of the account (tinyproxy refuses with 401).
    EXPECT_THAT(lines[0], HasSubstr("CONNECT tunnel failed"));
    EXPECT_THAT(lines[0], HasSubstr(": remote proxy answered 401 Unauthorized ("));
    EXPECT_EQ(lines[1], "Can't reach " + firstSite + " via vantrel");
    // The tunnel was refused before any request could reach the site.
    EXPECT_TRUE(sites_.server().requests().empty());
}

TEST_F(ReachabilityThroughLocalProxyTest, AnyHttpStatusCountsAsAnAnswer) {
    // A 503 still proves the path works end to end, so it counts as connected.
    sites_.server().onAnyPath([](const test::TestRequest&) { return test::TestResponse::text(503, "busy"); });
    startLocalProxy(password);

    EXPECT_EQ(checker({firstSite, secondSite}).isInternetAvailableViaProxy(localPort_.port(), "127.0.0.1"),
              VlxConnectionResult::connected);
    EXPECT_THAT(hostsSeen(), ElementsAre("reach-one.vantrel.test"));
    EXPECT_TRUE(logger_->messages().empty());
}

TEST_F(ReachabilityThroughLocalProxyTest, TheSecondSiteIsTriedWhenTheFirstFails) {
    sites_.server().onAnyPath([](const test::TestRequest&) { return test::TestResponse::text(200, "hello"); });
    startLocalProxy(password);
    // The first site's name leads to a port where nothing listens.
    auto options = sites_.clientOptions();
    // Each mapping is host:port:connect-host:connect-port in curl's CONNECT_TO form. reach-one
    // goes to the closed port, and reach-two goes to the real site.
    options.connectTo = {"reach-one.vantrel.test:443:127.0.0.1:" + std::to_string(closedPort_.port()),
                         "reach-two.vantrel.test:443:127.0.0.1:" + std::to_string(sites_.server().port())};
    InternetChecker checker(logger_, {firstSite, secondSite}, std::make_shared<CurlHttpClient>(options));

    EXPECT_EQ(checker.isInternetAvailableViaProxy(localPort_.port(), "127.0.0.1"), VlxConnectionResult::connected);

    EXPECT_THAT(hostsSeen(), ElementsAre("reach-two.vantrel.test"));
    auto lines = logger_->messages();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(lines[0], StartsWith(firstSite + " is unreachable via vantrel at 127.0.0.1: "));
    // The remote proxy let the account in: no refusal is named.
    EXPECT_THAT(lines[0], Not(HasSubstr("remote proxy answered")));
    EXPECT_EQ(lines[1], "Can't reach " + firstSite + " via vantrel");
}

TEST_F(ReachabilityThroughLocalProxyTest, AnHttpEntryIsStillTestedOverHttps) {
    sites_.server().onAnyPath([](const test::TestRequest&) { return test::TestResponse::text(200, "hello"); });
    startLocalProxy(password);

    EXPECT_EQ(checker({"http://reach-two.vantrel.test"}).isInternetAvailableViaProxy(localPort_.port(), "127.0.0.1"),
              VlxConnectionResult::connected);
    EXPECT_THAT(hostsSeen(), ElementsAre("reach-two.vantrel.test"));
    EXPECT_EQ(sites_.server().handshakes(), 1u);
}

}  // namespace
}  // namespace vlx
