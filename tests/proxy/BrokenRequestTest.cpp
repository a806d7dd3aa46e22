#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>

#include "LocalProxy.h"
#include "support/LoopbackServer.h"
#include "support/OriginHttpServer.h"
#include "support/SquidProcess.h"
#include "support/TcpClient.h"
#include "support/TempEnv.h"

namespace vlx::test {
namespace {

using namespace std::chrono_literals;

const std::string badRequest = "HTTP/1.1 400 Bad Request\r\n\r\n";

// A remote proxy that never answers: it records every byte it receives and notes when
// the local proxy ends the connection.
class SilentRemote {
public:
    SilentRemote() : server_([this](asio::ip::tcp::socket s) { return serve(std::move(s)); }) {}
    int port() const { return server_.port(); }
    std::string received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }
    // Waits (up to a bound) until text has arrived; false when it did not.
    bool waitFor(const std::string& text) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return received_.find(text) != std::string::npos; });
    }
    // Waits (up to a bound) until a connection has ended; false when none did.
    bool waitForEnd() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [this] { return endedCount_ > 0; });
    }

private:
    asio::awaitable<void> serve(asio::ip::tcp::socket socket) {
        char buffer[4096];
        for (;;) {
            auto [ec, n] = co_await socket.async_read_some(asio::buffer(buffer), asTuple);
            std::lock_guard lock(mutex_);
            received_.append(buffer, n);
            if (ec) ++endedCount_;
            changed_.notify_all();
            if (ec) co_return;
        }
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string received_;
    int endedCount_ = 0;
    LoopbackServer server_;
};

struct BrokenCase {
    const char* name;
    std::string head;    // fields after the request line, with the empty line
    std::string good;    // body bytes known good, which may reach the remote
    std::string broken;  // what breaks the body (none: the client ends its output instead)
};

std::string post(const std::string& target, const BrokenCase& c) {
    return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + c.head + c.good;
}

// Sends what breaks the body, or ends the client's output.
void breakBody(TcpClient& client, const BrokenCase& c) {
    if (c.broken.empty()) {
        client.shutdownWrite();
    } else {
        ASSERT_TRUE(client.send(c.broken));
    }
}

const std::string chunked = "Transfer-Encoding: chunked\r\n\r\n";
const BrokenCase brokenCases[] = {
    {"chunkSizeNotHex", chunked, "5\r\nhello", "\r\nzz\r\n"},
    {"chunkWithoutItsLineEnd", chunked, "5\r\nhello", "XY\r\n0\r\n\r\n"},
    {"bareLineFeedChunkLine", chunked, "5\r\nhello", "\r\n3\nabc\r\n0\r\n\r\n"},
    {"brokenTrailer", chunked, "5\r\nhello", "\r\n0\r\nX-Sum 1\r\n\r\n"},
    {"afterExpectContinue", "Expect: 100-continue\r\n" + chunked, "5\r\nhello", "\r\nzz\r\n"},
    {"chunkedCutShort", chunked, "5\r\nhello\r\n3\r\na", ""},
    {"lengthCutShort", "Content-Length: 100\r\n\r\n", "0123456789", ""},
};

// A body that cannot be framed after its head has gone: the remote would wait for the
// rest and the client for an answer; the relay answers 400 at once and ends both sides.
TEST(BrokenRequest, ABodyThatCannotBeFramedGets400AtOnceAndBothSidesClose) {
    for (const auto& c : brokenCases) {
        SilentRemote remote;
        LocalProxy proxy{remote.port()};
        TcpClient client(proxy.port());
        ASSERT_TRUE(client.send(post("http://origin.test/", c)));
        // The head and the good bytes have gone to the remote before the body breaks.
        ASSERT_TRUE(remote.waitFor(c.good)) << c.name;
        breakBody(client, c);
        bool ended = false;
        EXPECT_EQ(client.readToEnd(&ended), badRequest) << c.name;
        EXPECT_TRUE(ended) << c.name;
        EXPECT_TRUE(remote.waitForEnd()) << c.name;
        if (!c.broken.empty()) {
            EXPECT_EQ(remote.received().find(c.good + c.broken), std::string::npos) << c.name;
        }
    }
}

// A remote that starts its answer as soon as a request head has come, then reads on
// without finishing it.
class EarlyAnswerRemote {
public:
    explicit EarlyAnswerRemote(std::string answerStart)
        : answerStart_(std::move(answerStart)),
          server_([this](asio::ip::tcp::socket s) { return serve(std::move(s)); }) {}
    int port() const { return server_.port(); }

private:
    asio::awaitable<void> serve(asio::ip::tcp::socket socket) {
        std::string buffer;
        auto [ec, n] = co_await asio::async_read_until(socket, asio::dynamic_buffer(buffer), "\r\n\r\n", asTuple);
        if (ec) co_return;
        auto [wec, put] = co_await asio::async_write(socket, asio::buffer(answerStart_), asTuple);
        if (wec) co_return;
        char sink[4096];
        for (;;) {
            auto [rec, got] = co_await socket.async_read_some(asio::buffer(sink), asTuple);
            if (rec) co_return;
        }
    }

    std::string answerStart_;
    LoopbackServer server_;
};

// Reads until the connection ends: true when a reset ends it, false at an orderly end or
// when nothing ends it in time.
bool endsWithReset(int fd) {
    char buffer[4096];
    for (;;) {
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, 10'000) <= 0) return false;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0 || (n < 0 && errno == EINTR)) continue;
        return n < 0 && errno == ECONNRESET;
    }
}

// The request's own answer has begun when its body breaks: the client must see the answer
// cut (a reset), whatever frames it; an orderly end would make an answer read until the
// close look whole.
TEST(BrokenRequest, AnAnswerAlreadyBegunEndsWithAResetWhateverFramesIt) {
    const std::pair<const char*, std::string> answers[] = {
        {"untilClose", "HTTP/1.1 200 OK\r\n\r\nPARTIAL-"},
        {"http10", "HTTP/1.0 200 OK\r\n\r\nPARTIAL-"},
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nPARTIAL-"},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n8\r\nPARTIAL-\r\n"},
    };
    const BrokenCase& c = brokenCases[0];
    for (const auto& [name, answer] : answers) {
        EarlyAnswerRemote remote(answer);
        LocalProxy proxy{remote.port()};
        TcpClient client(proxy.port());
        ASSERT_TRUE(client.send(post("http://origin.test/", c)));
        EXPECT_NE(client.readUntil("PARTIAL-").find("PARTIAL-"), std::string::npos) << name;
        breakBody(client, c);
        EXPECT_TRUE(endsWithReset(client.fd())) << name;
    }
}

// Through squid: the answers owed before the broken request go whole, then its 400.
class BrokenRequestThroughSquid : public ::testing::Test {
protected:
    TempEnv env;
    SquidProcess squid{{{"user", "pass"}}};
    OriginHttpServer origin;
    LocalProxy proxy{squid.port(), "user", "pass"};
};

TEST_F(BrokenRequestThroughSquid, TheAnswersBeforeItGoThenA400AndThePairEnds) {
    for (const auto& c : {brokenCases[0], brokenCases[3], brokenCases[6]}) {
        for (const bool behindAGet : {false, true}) {
            TcpClient client(proxy.port());
            const std::string before = behindAGet ? proxyRequest("GET", origin.url("/before")) : "";
            ASSERT_TRUE(client.send(before + post(origin.url("/broken"), c)));
            breakBody(client, c);
            if (behindAGet) {
                EXPECT_EQ(statusLine(client.readAnswer()), "HTTP/1.1 200 OK") << c.name;
            }
            bool ended = false;
            EXPECT_EQ(client.readToEnd(&ended), badRequest) << c.name << squid.accessLog();
            EXPECT_TRUE(ended) << c.name;
        }
    }
    // The broken requests never reached the origin whole.
    for (const auto& body : origin.requestBodies()) EXPECT_EQ(body, "") << body;
}

}  // namespace
}  // namespace vlx::test
