#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
