/*
 * Exercises InternetChecker against local ports only, with a null HTTP client in every case. A
 * reserved port with no listener makes each probe through the proxy fail, and an asio acceptor
 * provides an open port for the direct TCP probe. All checkers in a test share one
 * RecordingLogger, so the assertions pin down both the returned enum and the exact order of
 * per-site and summary lines.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "connection/InternetChecker.h"
#include "doubles/RecordingLogger.h"
#include "doubles/StaticLocalizer.h"
#include "support/ReservedPort.h"
#include "support/TempEnv.h"

namespace vlx {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

class InternetCheckerDirectTest : public ::testing::Test {
protected:
    test::TempEnv env_;
    const test::ReservedPort closedPort_;  // nothing listens there
    // Shared by every checker a test builds, so messages() holds the whole test's log in call
    // order.
    std::shared_ptr<test::RecordingLogger> logger_ = std::make_shared<test::RecordingLogger>();
};

TEST_F(InternetCheckerDirectTest, NoLocalProxyMeansEverySiteFailsWithItsCauseAndCantReachLine) {
    // Two sites give two lines each, plus one summary line: 2 × 2 + 1 = 5 lines checked below.
    InternetChecker checker(logger_, {"https://first.vantrel.test", "https://second.vantrel.test"}, nullptr);

    EXPECT_EQ(checker.isInternetAvailableViaProxy(closedPort_.port(), "203.0.113.7"),
              VlxConnectionResult::noInternetViaVlx);

    auto lines = logger_->messages();
    // ASSERT stops the test before lines[4] is read from a shorter log.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_THAT(lines[0], StartsWith("https://first.vantrel.test is unreachable via vantrel at 203.0.113.7: "));
    EXPECT_EQ(lines[1], "Can't reach https://first.vantrel.test via vantrel");
    EXPECT_THAT(lines[2], StartsWith("https://second.vantrel.test is unreachable via vantrel at 203.0.113.7: "));
    EXPECT_EQ(lines[3], "Can't reach https://second.vantrel.test via vantrel");
    EXPECT_EQ(lines[4], "Failed to reach any test host via vantrel");
    // The cause names the failure, so the log says why.
    EXPECT_NE(lines[0].find(std::to_string(closedPort_.port())), std::string::npos) << lines[0];
}

TEST_F(InternetCheckerDirectTest, AnEntryThatFormsNoUrlIsLoggedAndSkipped) {
    // The space keeps the entry from forming a URL, yet the log still ends with the same Can't
    // reach and summary lines as a network failure.
    InternetChecker checker(logger_, {"https://bad host"}, nullptr);
    EXPECT_EQ(checker.isInternetAvailableViaProxy(closedPort_.port(), "x"), VlxConnectionResult::noInternetViaVlx);
    EXPECT_THAT(logger_->messages(),
                ElementsAre("Invalid URL for host: https://bad host", "Can't reach https://bad host via vantrel",
                            "Failed to reach any test host via vantrel"));
}

TEST_F(InternetCheckerDirectTest, DirectProbeAnswersWhetherASiteAcceptsTcp) {
    asio::io_context context;
    // Port 0 takes any free port, and the acceptor listens from construction, so connects succeed
    // even though accept is never called.
    asio::ip::tcp::acceptor listening(context, {asio::ip::make_address("127.0.0.1"), 0});
    const std::string open = "https://127.0.0.1:" + std::to_string(listening.local_endpoint().port());
    const std::string closed = "https://127.0.0.1:" + std::to_string(closedPort_.port());

    // The closed entry comes first, so a true answer shows the probe moved past a refused site to
    // the next.
    EXPECT_TRUE(InternetChecker(logger_, {closed, open}, nullptr).isInternetAvailable());
    EXPECT_FALSE(InternetChecker(logger_, {closed, closed}, nullptr).isInternetAvailable());
    // A refused connection is a plain "no": nothing is logged.
    EXPECT_TRUE(logger_->messages().empty());
}

}  // namespace
}  // namespace vlx
