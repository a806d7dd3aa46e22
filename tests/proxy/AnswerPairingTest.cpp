#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LocalProxy.h"
#include "support/Command.h"
#include "support/LoopbackServer.h"
#include "support/OriginHttpServer.h"
#include "support/SquidProcess.h"
#include "support/TcpClient.h"
#include "support/TempEnv.h"

namespace vlx::test {
namespace {

using namespace std::chrono_literals;

// A TCP server that records every byte it receives and never answers: a tunnel's target.
// With a greeting it speaks first, writing it as soon as it accepts.
class RecordingTarget {
public:
    explicit RecordingTarget(std::string greeting = {})
        : greeting_(std::move(greeting)), server_([this](asio::ip::tcp::socket s) { return serve(std::move(s)); }) {}
    int port() const { return server_.port(); }
    int accepted() const { return server_.accepted(); }
    std::string received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    asio::awaitable<void> serve(asio::ip::tcp::socket socket) {
        if (!greeting_.empty()) co_await asio::async_write(socket, asio::buffer(greeting_), asTuple);
        char buffer[4096];
        for (;;) {
            auto [ec, n] = co_await socket.async_read_some(asio::buffer(buffer), asTuple);
            if (ec) co_return;
            std::lock_guard lock(mutex_);
            received_.append(buffer, n);
        }
    }

    const std::string greeting_;
    mutable std::mutex mutex_;
    std::string received_;
    LoopbackServer server_;
};

// An origin that answers each request head with a 10-byte body, sending the body only
// after a pause, or (for an upgrade) switches protocols with 101 and echoes what follows.
class ScriptedOrigin {
public:
    ScriptedOrigin() : server_([this](asio::ip::tcp::socket s) { return serve(std::move(s)); }) {}
    int port() const { return server_.port(); }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port()) + path; }

private:
    asio::awaitable<void> serve(asio::ip::tcp::socket socket) {
        std::string buffer;
        for (;;) {
            auto read = co_await nextHead(socket, buffer);
            if (!read) co_return;
            const std::string& head = *read;
            if (head.find("Upgrade: websocket") != std::string::npos) {
                co_await echoAfterSwitch(socket, buffer);
                co_return;
            }
            const std::string start = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n";
            co_await asio::async_write(socket, asio::buffer(start), asTuple);
            // The answer's body comes late, so that a refusal behind it has to wait.
            asio::steady_timer pause(socket.get_executor(), 300ms);
            co_await pause.async_wait(asTuple);
            co_await asio::async_write(socket, asio::buffer(std::string("0123456789")), asTuple);
        }
    }

    static asio::awaitable<void> echoAfterSwitch(asio::ip::tcp::socket& socket, std::string early) {
        const std::string switched = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n";
        co_await asio::async_write(socket, asio::buffer(switched + early), asTuple);
        char buffer[4096];
        for (;;) {
            auto [ec, n] = co_await socket.async_read_some(asio::buffer(buffer), asTuple);
            if (ec) co_return;
            co_await asio::async_write(socket, asio::buffer(buffer, n), asTuple);
        }
    }

    LoopbackServer server_;
};

ProxyTuning shortTimeouts() {
    ProxyTuning tuning;
    tuning.bodyTimeout = 300ms;
    // squid may take longer than a moment to start a large answer on a busy machine.
    tuning.answerTimeout = 2s;
    return tuning;
}

// squid with Basic auth as the remote: CONNECT to the recording target is denied with
// 403 before authentication (as its stock rule does for ports other than 443), and
// WebSocket upgrades are passed on.
class PairingThroughSquid : public ::testing::Test {
protected:
    TempEnv env;
    RecordingTarget target;
    OriginHttpServer origin;
    ScriptedOrigin scripted;
    SquidProcess squid{{{"user", "pass"}},
                       "acl deniedPort port " + std::to_string(target.port()) +
                           "\nhttp_access deny CONNECT deniedPort\nhttp_upgrade_request_protocols websocket allow all\n"};
    LocalProxy proxy{squid.port(), "user", "pass", shortTimeouts()};
    std::string targetAddress() const { return "127.0.0.1:" + std::to_string(target.port()); }
};

TEST_F(PairingThroughSquid, ConnectInAnotherLetterCaseGets400AndNothingLeaves) {
    for (const char* method : {"connect", "Connect", "cONNECT"}) {
        for (const bool afterAnother : {false, true}) {
            TcpClient client(proxy.port());
            if (afterAnother) {
                ASSERT_TRUE(client.send(proxyRequest("GET", origin.url("/before"))));
                EXPECT_EQ(statusLine(client.readAnswer()), "HTTP/1.1 200 OK") << squid.accessLog();
            }
            ASSERT_TRUE(client.send(proxyRequest(method, targetAddress()) + proxyRequest("GET", "/x")));
            bool ended = false;
            EXPECT_EQ(client.readToEnd(&ended), "HTTP/1.1 400 Bad Request\r\n\r\n") << method << afterAnother;
            EXPECT_TRUE(ended) << method;
        }
    }
    // Only the three GETs reached squid; no tunnel ever reached the target.
    const auto lines = squid.waitForAccessLines(3);
    EXPECT_EQ(lines.size(), 3u) << squid.accessLog();
    EXPECT_EQ(target.accepted(), 0);
    EXPECT_EQ(target.received(), "");
}

// squid takes "head" as HEAD and sends no body; read any other way, its answer would take
// the tunnel's "200 Connection established" behind it, and the target's own first words
// would pass for the tunnel's refusal. Any method with a lower-case letter is refused, in
// order, and nothing from it on reaches squid or the target.
TEST_F(PairingThroughSquid, AMethodWithALowerCaseLetterGets400AndNothingFromItOnLeaves) {
    RecordingTarget speaking("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
    // A body as long as squid's "HTTP/1.1 200 Connection established\r\n\r\n": read as the
    // body of the answer to "head", that line would leave the target's 403 to pass for
    // the CONNECT's answer, and the GET behind it would go into the tunnel with credentials.
    OriginHttpServer sized(OriginHttpServer::Mode::keepAlive, std::string(39, 'x'));
    const std::string tunnel = "CONNECT 127.0.0.1:" + std::to_string(speaking.port()) +
                               " HTTP/1.1\r\nHost: b\r\n\r\nGET /inner HTTP/1.1\r\nHost: b\r\n\r\n";
    size_t answered = 0;
    for (const char* method : {"head", "Head", "hEAD", "get", "Propfind"}) {
        for (const bool afterAnother : {false, true}) {
            TcpClient client(proxy.port());
            std::string before;
            if (afterAnother) {
                before = proxyRequest("GET", scripted.url("/slow"));
                ++answered;
            }
            ASSERT_TRUE(client.send(before + method + " " + sized.url("/x") + " HTTP/1.1\r\nHost: a\r\n\r\n" +
                                    tunnel));
            if (afterAnother) {
                EXPECT_EQ(statusLine(client.readAnswer()), "HTTP/1.1 200 OK") << method;
            }
            bool ended = false;
            EXPECT_EQ(client.readToEnd(&ended), "HTTP/1.1 400 Bad Request\r\n\r\n") << method << afterAnother;
            EXPECT_TRUE(ended) << method;
        }
    }
    // Only the GETs before the refusals reached squid; no tunnel was opened.
    EXPECT_EQ(squid.waitForAccessLines(answered).size(), answered) << squid.accessLog();
    EXPECT_EQ(speaking.accepted(), 0);
    EXPECT_EQ(speaking.received().find("Proxy-Authorization"), std::string::npos) << speaking.received();
}

TEST_F(PairingThroughSquid, AGetAfterARefusedConnectGetsItsCredentials) {
    struct Case {
        const char* name;
        bool afterAnother;
        bool pipelined;  // the GET is sent before the refusal arrives
    };
    const Case cases[] = {{"first", false, false}, {"later", true, false}, {"pipelined", false, true}};
    for (const auto& c : cases) {
        TcpClient client(proxy.port());
        if (c.afterAnother) {
            ASSERT_TRUE(client.send(proxyRequest("GET", origin.url("/before"))));
            EXPECT_EQ(statusLine(client.readAnswer()), "HTTP/1.1 200 OK") << c.name;
        }
        const std::string get = proxyRequest("GET", origin.url(std::string("/after-") + c.name));
        ASSERT_TRUE(client.send(proxyRequest("CONNECT", targetAddress()) + (c.pipelined ? get : "")));
        EXPECT_EQ(statusLine(client.readAnswer()), "HTTP/1.1 403 Forbidden") << c.name << squid.accessLog();
        if (!c.pipelined) {
            ASSERT_TRUE(client.send(get));
        }
        EXPECT_EQ(statusLine(client.readAnswer()), "HTTP/1.1 200 OK") << c.name << squid.accessLog();
    }
    // squid writes a request's line when its transaction ends, which may come after the
    // client has its answer: wait for all seven (three CONNECTs, four GETs).
    EXPECT_EQ(squid.waitForAccessLines(7).size(), 7u) << squid.accessLog();
    const std::string log = squid.accessLog();
    for (const auto& c : cases) {
        EXPECT_NE(log.find(std::string("/after-") + c.name + " user "), std::string::npos) << log;
    }
    EXPECT_EQ(log.find("/407"), std::string::npos) << log;
    EXPECT_EQ(target.received(), "");
}

TEST_F(PairingThroughSquid, CurlWithHttp2ToAnHttpOriginGetsThreeAnswers) {
    const auto result = runCommand({"curl", "-s", "--http2", "-x", "http://127.0.0.1:" + std::to_string(proxy.port()),
                                    "-o", "/dev/null", "-o", "/dev/null", "-o", "/dev/null", "-w", "%{http_code}\\n",
                                    origin.url("/a"), origin.url("/b"), origin.url("/c")});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, "200\n200\n200\n") << squid.accessLog();
}

TEST_F(PairingThroughSquid, ATakenUpgradeCarriesBytesBothWays) {
    TcpClient client(proxy.port());
    ASSERT_TRUE(client.send("GET " + scripted.url("/chat") +
                            " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\n"));
    const std::string head = client.readUntil("\r\n\r\n");
    ASSERT_EQ(head.rfind("HTTP/1.1 101 ", 0), 0u) << head << squid.accessLog();
    for (const std::string& message :
         {std::string("first frame"), std::string("GET / HTTP/1.1\r\n\r\n"), std::string(100000, 'w')}) {
        ASSERT_TRUE(client.send(message));
        EXPECT_EQ(client.readExactly(message.size()), message);
    }
}

TEST_F(PairingThroughSquid, ARefusalBehindValidRequestsComesAfterTheirWholeAnswers) {
    const std::string bad = "GET " + origin.url("/bad") + " HTTP/1.1\r\nContent-Length: +1\r\n\r\n";
    TcpClient client(proxy.port());
    ASSERT_TRUE(client.send(proxyRequest("GET", scripted.url("/slow1")) + proxyRequest("GET", scripted.url("/slow2")) +
                            bad + proxyRequest("GET", origin.url("/never"))));
    bool ended = false;
    const std::string all = client.readToEnd(&ended);
    EXPECT_TRUE(ended);
    const std::string refusal = "HTTP/1.1 400 Bad Request\r\n\r\n";
    ASSERT_TRUE(all.ends_with(refusal)) << all;
    // Both answers whole, in order, before it.
    const size_t first = all.find("0123456789");
    ASSERT_NE(first, std::string::npos) << all;
    EXPECT_NE(all.find("0123456789", first + 10), std::string::npos) << all;
    EXPECT_EQ(all.find("0123456789", first + 10) + 10, all.size() - refusal.size()) << all;
    EXPECT_EQ(squid.accessLog().find("/never"), std::string::npos);
}

TEST_F(PairingThroughSquid, ALargeAnswerArrivesCompleteBeforeTheRefusalBehindIt) {
    const size_t size = 20 << 20;
    OriginHttpServer large(OriginHttpServer::Mode::keepAlive, std::string(size, 'x'));
    TcpClient client(proxy.port(), 60s);
    ASSERT_TRUE(client.send(proxyRequest("GET", large.url("/large")) + "GET " + origin.url("/bad") +
                            " HTTP/1.1\r\nContent-Length: 1e2\r\n\r\n"));
    const std::string head = client.readUntil("\r\n\r\n");
    ASSERT_EQ(head.rfind("HTTP/1.1 200 ", 0), 0u) << head;
    EXPECT_EQ(client.readExactly(size), std::string(size, 'x'));
    bool ended = false;
    const std::string rest = client.readToEnd(&ended);
    EXPECT_TRUE(rest.empty() || rest == "HTTP/1.1 400 Bad Request\r\n\r\n") << rest.substr(0, 200);
    EXPECT_TRUE(ended);
}

TEST_F(PairingThroughSquid, AStalledBodyAndAnUnansweredLaterRequestEndAfterTheirTimeOuts) {
    OriginHttpServer silent(OriginHttpServer::Mode::silent);
    struct Case {
        const char* name;
        std::string before;  // sent and answered first
        std::string stalled;
        std::string expected;
    };
    const std::string chunkedHead = "POST " + origin.url("/upload") +
                                    " HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    const Case cases[] = {
        {"chunkedHeadOnly", "", chunkedHead, "HTTP/1.1 408 Request Timeout\r\n\r\n"},
        {"chunkedPartOfABody", "", chunkedHead + "5\r\nhel", "HTTP/1.1 408 Request Timeout\r\n\r\n"},
        {"lengthBody", proxyRequest("GET", origin.url("/before")),
         "POST " + origin.url("/upload") + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\n\r\nhel",
         "HTTP/1.1 408 Request Timeout\r\n\r\n"},
        {"unanswered", proxyRequest("GET", origin.url("/before")), proxyRequest("GET", silent.url("/never")),
         "HTTP/1.1 504 Gateway Timeout\r\n\r\n"},
    };
    for (const auto& c : cases) {
        TcpClient client(proxy.port());
        if (!c.before.empty()) {
            ASSERT_TRUE(client.send(c.before));
            EXPECT_EQ(statusLine(client.readAnswer()), "HTTP/1.1 200 OK") << c.name;
        }
        ASSERT_TRUE(client.send(c.stalled));
        bool ended = false;
        EXPECT_EQ(client.readToEnd(&ended), c.expected) << c.name;
        EXPECT_TRUE(ended) << c.name;
    }
}

}  // namespace
}  // namespace vlx::test
