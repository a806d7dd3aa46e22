#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <future>

#include <netinet/in.h>
#include <sys/socket.h>

#include "connection/InternetChecker.h"
#include "connection/VantrelManager.h"
#include "core/LocalProxyAddress.h"
#include "doubles/RecordingLogger.h"
#include "doubles/RecordingSleeper.h"
#include "doubles/RecordingUICallbacks.h"
#include "doubles/ScriptedHttpClient.h"
#include "doubles/ScriptedSystemSettingsManager.h"
#include "doubles/StaticLocalizer.h"
#include "platform/files/FileDescriptor.h"
#include "platform/files/JsonFileUserDefaults.h"
#include "support/ReservedPort.h"
#include "support/TcpPorts.h"
#include "support/TempEnv.h"

namespace vlx {
namespace {

using Events = std::vector<std::string>;

// Answers the reachability test from a script (the last answer repeats); can hold the
// answer until released, to keep a connect sequence running.
class ScriptedInternetChecker : public InternetChecker {
public:
    explicit ScriptedInternetChecker(std::deque<bool> answers)
        : InternetChecker(std::make_shared<test::RecordingLogger>(), {}, nullptr), answers_(std::move(answers)) {}
    VlxConnectionResult isInternetAvailableViaProxy(int, const std::string&) override {
        if (holding_) released_.wait();
        std::lock_guard lock(mutex_);
        bool answer = answers_.front();
        if (answers_.size() > 1) answers_.pop_front();
        return answer ? VlxConnectionResult::connected : VlxConnectionResult::noInternetViaVlx;
    }
    void hold() { holding_ = true; }
    void release() { release_.set_value(); }

private:
    std::mutex mutex_;
    std::deque<bool> answers_;
    std::atomic<bool> holding_{false};
    std::promise<void> release_;
    // Shared, so that every caller held waits for the release.
    std::shared_future<void> released_ = release_.get_future().share();
};

// Holds a port the way another program would: bound on every interface.
class PortBlocker {
public:
    explicit PortBlocker(int port) : fd_(test::listeningSocket(test::ipv4Address("0.0.0.0", port))) {
        EXPECT_TRUE(fd_) << "port " << port;
    }

private:
    platform::FileDescriptor fd_;
};

bool acceptsConnections(int port) { return test::accepts(test::loopbackAddress(port)); }

std::string reply(int type, const std::string& text) {
    return R"({"userprofile":"alice","server":"10.9.8.7","server_port":3128,"server_password":"pw","message":{"type":)" +
           std::to_string(type) + R"(,"text":")" + text + R"("}})";
}

class VantrelManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings->setCredentialsLink("https://vantrel-config.com/getonlineconfigsq/QUJD");
        settings->setPort(localPort.port());
        settings->setSystemTrafficForwarding(SystemTrafficForwarding::PAC);
    }

    std::unique_ptr<VantrelManager> makeManager(std::deque<bool> reachability) {
        checker = std::make_shared<ScriptedInternetChecker>(std::move(reachability));
        auto manager = std::make_unique<VantrelManager>(ui, VantrelManager::Services{logger, localizer, system},
                                                        VantrelManager::Dependencies{sleeper, http, checker});
        ui->clear();
        return manager;
    }

    test::TempEnv env;
    const test::ReservedPort localPort;
    std::shared_ptr<test::RecordingLogger> logger = std::make_shared<test::RecordingLogger>();
    std::shared_ptr<test::StaticLocalizer> localizer = std::make_shared<test::StaticLocalizer>();
    std::shared_ptr<test::ScriptedSystemSettingsManager> system =
        std::make_shared<test::ScriptedSystemSettingsManager>();
    std::shared_ptr<test::RecordingUICallbacks> ui = std::make_shared<test::RecordingUICallbacks>();
    std::shared_ptr<test::RecordingSleeper> sleeper = std::make_shared<test::RecordingSleeper>();
    std::shared_ptr<test::ScriptedHttpClient> http = std::make_shared<test::ScriptedHttpClient>();
    std::shared_ptr<ScriptedInternetChecker> checker;
    std::shared_ptr<VlxSettings> settings =
        std::make_shared<VlxSettings>(std::make_shared<platform::JsonFileUserDefaults>(env.path("config/d.json")));
};

TEST_F(VantrelManagerTest, ConstructionRepairsWhatAnEarlierRunLeftThenTurnsForwardingOff) {
    auto manager = makeManager({true});
    // The repair comes before any other change of the system settings.
    EXPECT_EQ(system->repairs(), std::vector<size_t>{0});
    EXPECT_EQ(system->changes(), std::vector<std::string>{"disabled:0"});
    EXPECT_FALSE(manager->proxyEnabled());
}

TEST_F(VantrelManagerTest, AFailedSwitchOfTheSystemProxyIsAWarningNotASuccess) {
    for (bool showNotifications : {true, false}) {
        SCOPED_TRACE(showNotifications);
        http->reset();
        http->push(200, reply(1, "Welcome"));
        system->failForwarding = true;
        auto manager = makeManager({true});
        EXPECT_EQ(manager->toggleVantrel(settings, showNotifications), VlxStatus::connected);
        // The local proxy still serves: connected, but neither "ok" nor the welcome.
        EXPECT_EQ(ui->calls(), (Events{"startLoadingAnimation()", "changeIcon(warn)",
                                       "showToolTip(SystemTrafficForwardingError, 2)", "onProxyChanged(true)"}));
        EXPECT_TRUE(
            logger->contains("System traffic forwarding could not be switched on; the local proxy runs without it"));
        manager->disconnect(false);
        system->failForwarding = false;
    }
}

TEST_F(VantrelManagerTest, SuccessfulConnectReportsInOrderAndAppliesTheStoredMode) {
    http->push(200, reply(1, "Welcome"));
    auto manager = makeManager({true});
    EXPECT_EQ(manager->toggleVantrel(settings), VlxStatus::connected);
    EXPECT_EQ(ui->calls(),
              (Events{"startLoadingAnimation()", "changeIcon(ok)", "showToolTip(Welcome, 4)", "onProxyChanged(true)"}));
    EXPECT_EQ(system->changes(), (std::vector<std::string>{"disabled:0", "pac:" + std::to_string(settings->port())}));
    EXPECT_EQ(sleeper->pauses(), std::vector<long long>{1000});
    auto log = logger->messages();
    std::vector<std::string> expected{"Starting vantrel...", "Got profile: alice", "Server: 10.9.8.7",
                                      "vantrel server started successfully", "status: ok (1)"};
    size_t at = 0;
    for (const auto& line : log) {
        if (at < expected.size() && line == expected[at]) ++at;
    }
    EXPECT_EQ(at, expected.size()) << "log lines out of order";
    EXPECT_TRUE(manager->proxyEnabled());

    // A second toggle disconnects.
    ui->clear();
    EXPECT_EQ(manager->toggleVantrel(settings), VlxStatus::disconnected);
    EXPECT_TRUE(logger->contains("Stoping vantrel"));
    EXPECT_EQ(ui->calls(), (Events{"changeIcon(icon)", "onProxyChanged(false)", "showToolTip(Disconnected, 1)"}));
    EXPECT_EQ(system->changes().back(), "disabled:0");
}

TEST_F(VantrelManagerTest, StatusMessageDecidesIconAndToolTip) {
    struct Case {
        int type;
        std::string text;
        Events events;
        std::string logLine;
    } cases[] = {
        {1, "", {"changeIcon(ok)", "showToolTip(Connected, 4)"}, "status: ok (1)"},
        {2, "Ends soon", {"changeIcon(warn)", "showToolTip(Ends soon, 2)"}, "status: expires soon (2)"},
        {7, "Odd", {"changeIcon(warn)", "showToolTip(Odd, 7)"}, "status: unknown 7"},
        {0, "", {"changeIcon(warn)", "showToolTip(Connected, 0)"}, "status: unknown 0"},
    };
    for (const auto& c : cases) {
        http->reset();
        http->push(200, reply(c.type, c.text));
        auto manager = makeManager({true});
        manager->toggleVantrel(settings);
        Events expected{"startLoadingAnimation()"};
        expected.insert(expected.end(), c.events.begin(), c.events.end());
        expected.push_back("onProxyChanged(true)");
        EXPECT_EQ(ui->calls(), expected) << c.type;
        EXPECT_TRUE(logger->contains(c.logLine)) << c.logLine;
        manager->disconnect(false);
    }
}

TEST_F(VantrelManagerTest, ThreeFailedReachabilityTestsGiveUpWithOneNotification) {
    http->push(200, reply(1, "ok"));
    auto manager = makeManager({false});
    std::vector<bool> heard;
    manager->setConnectionListener([&](bool v) { heard.push_back(v); });
    EXPECT_EQ(manager->toggleVantrel(settings), VlxStatus::disconnected);
    EXPECT_EQ(ui->calls(), (Events{"startLoadingAnimation()", "startLoadingAnimation()", "startLoadingAnimation()",
                                   "onProxyChanged(false)", "showToolTip(ConnectionFailedFriendly, 3)"}));
    EXPECT_EQ(logger->count("Internet check failed, reconnect..."), 2u);
    EXPECT_TRUE(logger->contains("Internet check failed 3 times, aborting..."));
    EXPECT_EQ(heard, (std::vector<bool>{false, false, false, false}));
    EXPECT_EQ(sleeper->pauses(), (std::vector<long long>{1000, 500, 1000, 500, 1000, 500}));
    EXPECT_EQ(http->requestCount(), 3u);
}

TEST_F(VantrelManagerTest, ReachabilityThatRecoversOnTheSecondAttemptConnects) {
    http->push(200, reply(1, "ok"));
    auto manager = makeManager({false, true});
    EXPECT_EQ(manager->toggleVantrel(settings), VlxStatus::connected);
    EXPECT_EQ(logger->count("Internet check failed, reconnect..."), 1u);
    auto events = ui->calls();
    EXPECT_EQ(std::count(events.begin(), events.end(), "onProxyChanged(true)"), 1);
}

TEST_F(VantrelManagerTest, FailuresEndWithTheirOwnNotificationAndNoRetry) {
    struct Case {
        const char* name;
        std::function<void(VlxSettings&, test::ScriptedHttpClient&)> arrange;
        Events events;
        size_t downloads;
    } cases[] = {
        {"empty link",
         [](VlxSettings& s, test::ScriptedHttpClient&) { s.setCredentialsLink(""); },
         {"showToolTip(EmptyLink, 3)"},
         0},
        {"wrong link",
         [](VlxSettings& s, test::ScriptedHttpClient&) { s.setCredentialsLink("http://example.com/x"); },
         {"showToolTip(WrongUrl, 3)"},
         0},
        {"unreachable server",
         [](VlxSettings&, test::ScriptedHttpClient& h) { h.pushFailure("Could not connect"); },
         {"startLoadingAnimation()", "showToolTip(ServerError, 3)"},
         1},
        {"refused download",
         [](VlxSettings&, test::ScriptedHttpClient& h) { h.push(403, "no"); },
         {"startLoadingAnimation()", "showToolTip(AccessRestricted, 3)"},
         1},
        {"expired",
         [](VlxSettings&, test::ScriptedHttpClient& h) { h.push(200, reply(3, "Renew now")); },
         {"startLoadingAnimation()", "changeIcon(exp)", "showToolTip(Renew now, 3)"},
         1},
        {"expired without text",
         [](VlxSettings&, test::ScriptedHttpClient& h) { h.push(200, reply(3, "")); },
         {"startLoadingAnimation()", "changeIcon(exp)", "showToolTip(SubscriptionExpired, 3)"},
         1},
    };
    for (const auto& c : cases) {
        SetUp();
        http->reset();
        c.arrange(*settings, *http);
        auto manager = makeManager({true});
        size_t before = http->requestCount();
        std::vector<bool> heard;
        manager->setConnectionListener([&](bool v) { heard.push_back(v); });
        EXPECT_EQ(manager->toggleVantrel(settings), VlxStatus::disconnected) << c.name;
        EXPECT_EQ(ui->calls(), c.events) << c.name;
        EXPECT_EQ(http->requestCount() - before, c.downloads) << c.name;
        EXPECT_EQ(heard, std::vector<bool>{false}) << c.name;
    }
}

TEST_F(VantrelManagerTest, PortInUseFailsAtOnceAfterOneDownload) {
    PortBlocker blocker(settings->port());
    http->push(200, reply(1, "ok"));
    auto manager = makeManager({true});
    EXPECT_EQ(manager->toggleVantrel(settings), VlxStatus::disconnected);
    EXPECT_EQ(ui->calls(), (Events{"startLoadingAnimation()", "showToolTip(LocalServerError, 3)"}));
    EXPECT_EQ(http->requestCount(), 1u);
    EXPECT_TRUE(logger->contains("Failed to start vantrel server: "));
}

// Stores another port during the manager's first pause: the second it gives a new
// server to come up, between its start and the reachability test.
class PortStoringSleeper : public ISleeper {
public:
    PortStoringSleeper(std::shared_ptr<VlxSettings> settings, int port) : settings_(std::move(settings)), port_(port) {}
    void sleep(std::chrono::milliseconds) override {
        if (!stored_.exchange(true)) settings_->setPort(port_);
    }

private:
    const std::shared_ptr<VlxSettings> settings_;
    const int port_;
    std::atomic<bool> stored_{false};
};

// A port stored while a connect runs waits for the next connect: this one's reachability
// test goes through the port its server listens on, and the system points there.
TEST_F(VantrelManagerTest, APortStoredDuringAConnectLeavesTheAttemptOnItsListeningPort) {
    const int listening = settings->port();
    const test::ReservedPort storedSince;
    http->push(200, reply(1, "ok"));
    auto sites = std::make_shared<test::ScriptedHttpClient>();
    sites->push(204, "");
    auto reachability =
        std::make_shared<InternetChecker>(logger, std::vector<std::string>{"https://reach.vantrel.test"}, sites);
    VantrelManager manager(ui, VantrelManager::Services{logger, localizer, system},
                           VantrelManager::Dependencies{
                               std::make_shared<PortStoringSleeper>(settings, storedSince.port()), http, reachability});
    EXPECT_EQ(manager.toggleVantrel(settings), VlxStatus::connected);
    ASSERT_EQ(settings->port(), storedSince.port()) << "no port was stored during the connect";
    const auto requests = sites->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].proxy, LocalProxyAddress(listening).url());
    EXPECT_EQ(system->changes().back(), "pac:" + std::to_string(listening));
    ASSERT_TRUE(manager.running());
    EXPECT_EQ(manager.running()->port, listening);
    EXPECT_TRUE(acceptsConnections(listening));
}

TEST_F(VantrelManagerTest, ExpiredWithoutNotificationsEndsSilently) {
    http->push(200, reply(3, "Renew"));
    auto manager = makeManager({true});
    EXPECT_EQ(manager->toggleVantrel(settings, false), VlxStatus::disconnected);
    EXPECT_EQ(ui->calls(), Events{"startLoadingAnimation()"});
}

TEST_F(VantrelManagerTest, ToggleWhileConnectingDoesNothing) {
    http->push(200, reply(1, "ok"));
    auto manager = makeManager({true});
    checker->hold();
    auto first = std::async(std::launch::async, [&] { return manager->toggleVantrel(settings); });
    while (!logger->contains("vantrel server started successfully")) std::this_thread::yield();
    size_t logged = logger->messages().size();
    EXPECT_EQ(manager->toggleVantrel(settings), VlxStatus::connecting);
    manager->refreshConfig(settings);
    EXPECT_EQ(logger->messages().size(), logged);
    EXPECT_FALSE(manager->proxyEnabled());
    checker->release();
    EXPECT_EQ(first.get(), VlxStatus::connected);
}

TEST_F(VantrelManagerTest, TwoConnectsAtOnceStartOneSequence) {
    http->push(200, reply(1, "ok"));
    auto manager = makeManager({true});
    checker->hold();
    std::vector<std::future<VlxStatus>> toggles;
    for (int i = 0; i < 8; ++i) {
        toggles.push_back(std::async(std::launch::async, [&] { return manager->toggleVantrel(settings); }));
    }
    while (!logger->contains("vantrel server started successfully")) std::this_thread::yield();
    // The seven others answer at once while the sequence is held; wait for all of them, since
    // one that came only after the connect had finished would rightly disconnect.
    auto answered = [](std::future<VlxStatus>& t) {
        return t.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    };
    while (std::count_if(toggles.begin(), toggles.end(), answered) < 7) std::this_thread::yield();
    checker->release();
    int connected = 0;
    for (auto& t : toggles) connected += t.get() == VlxStatus::connected;
    EXPECT_EQ(connected, 1);
    EXPECT_EQ(logger->count("Starting vantrel..."), 1u);
    EXPECT_EQ(http->requestCount(), 1u);
}

TEST_F(VantrelManagerTest, RefreshRebuildsTheConnectionSilently) {
    http->push(200, reply(2, "Soon"));
    auto manager = makeManager({true});
    manager->refreshConfig(settings);
    EXPECT_TRUE(ui->calls().empty()) << "nothing while disconnected";
    manager->toggleVantrel(settings);
    ui->clear();
    manager->refreshConfig(settings);
    EXPECT_EQ(ui->calls(),
              (Events{"changeIcon(icon)", "onProxyChanged(false)", "startLoadingAnimation()", "changeIcon(ok)",
                      "onProxyChanged(true)", "changeIcon(ok)", "showToolTip(ConfigUpdated, 1)"}));
    EXPECT_TRUE(logger->contains("Refreshing config..."));

    http->reset();
    http->pushFailure("down");
    ui->clear();
    manager->refreshConfig(settings);
    EXPECT_EQ(ui->calls(), (Events{"changeIcon(icon)", "onProxyChanged(false)", "startLoadingAnimation()",
                                   "showToolTip(ServerError, 3)", "showToolTip(ConfigUpdateFailed, 3)"}));
    EXPECT_EQ(system->changes().back(), "disabled:0");
}

TEST_F(VantrelManagerTest, ARefreshKeepsTheWarningUntilASwitchSucceeds) {
    http->push(200, reply(1, "ok"));
    system->failForwarding = true;
    auto manager = makeManager({true});
    ASSERT_EQ(manager->toggleVantrel(settings), VlxStatus::connected);
    struct Step {
        bool switchFails;  // the reconnect's switch of the system proxy
        Events shown;      // from the reconnect's start on
    } steps[] = {
        // Still not pointed here: the warning stays, no claim of success.
        {true,
         {"startLoadingAnimation()", "changeIcon(warn)", "showToolTip(SystemTrafficForwardingError, 2)",
          "onProxyChanged(true)"}},
        {true,
         {"startLoadingAnimation()", "changeIcon(warn)", "showToolTip(SystemTrafficForwardingError, 2)",
          "onProxyChanged(true)"}},
        // The switch that succeeds ends the warning.
        {false,
         {"startLoadingAnimation()", "changeIcon(ok)", "onProxyChanged(true)", "changeIcon(ok)",
          "showToolTip(ConfigUpdated, 1)"}},
        {true,
         {"startLoadingAnimation()", "changeIcon(warn)", "showToolTip(SystemTrafficForwardingError, 2)",
          "onProxyChanged(true)"}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.switchFails);
        system->failForwarding = step.switchFails;
        ui->clear();
        manager->refreshConfig(settings);
        Events expected{"changeIcon(icon)", "onProxyChanged(false)"};
        expected.insert(expected.end(), step.shown.begin(), step.shown.end());
        EXPECT_EQ(ui->calls(), expected);
        EXPECT_TRUE(manager->proxyEnabled());
    }
    EXPECT_EQ(logger->count("Configuration updated, but the system proxy still does not point at the local proxy"), 3u);
}

TEST_F(VantrelManagerTest, TraceWithoutAnyServerCompletesAtOnce) {
    auto manager = makeManager({true});
    bool completed = false;
    manager->traceRoute([&] { completed = true; });
    EXPECT_TRUE(completed);
    EXPECT_TRUE(logger->contains("No server ip to trace"));
    EXPECT_TRUE(ui->calls().empty());
}

TEST_F(VantrelManagerTest, ExitStopsTheServerAndTurnsForwardingOff) {
    http->push(200, reply(1, "ok"));
    auto manager = makeManager({true});
    manager->toggleVantrel(settings);
    ui->clear();
    manager->onExit();
    EXPECT_FALSE(manager->proxyEnabled());
    EXPECT_EQ(system->changes().back(), "disabled:0");
    EXPECT_TRUE(ui->calls().empty());
    EXPECT_FALSE(acceptsConnections(settings->port()));
}

}  // namespace
}  // namespace vlx
