#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include "LocalProxy.h"
#include "support/LoopbackServer.h"
#include "support/ProcessMeters.h"
#include "support/TcpClient.h"
#include "support/TempEnv.h"

namespace vlx::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Every wait of the proxy has this limit here; the figures below are in its terms.
constexpr std::chrono::milliseconds limit = 1s;
constexpr std::chrono::milliseconds quarter = limit / 4;

ProxyTuning evenLimits() {
    ProxyTuning tuning;
    tuning.headTimeout = tuning.bodyTimeout = tuning.answerTimeout = tuning.drainTimeout = limit;
    return tuning;
}

// One write of the remote: once after has come from the proxy (when not empty) and a
// pause has passed, these bytes.
struct Write {
    std::chrono::milliseconds pause;
    std::string bytes;
    std::string after = {};
};
using Answer = std::vector<Write>;

// A remote proxy that plays one answer for each request head in turn, then does as then
// says, until the proxy closes the connection.
class ScriptedRemote {
public:
    enum class Then {
        listen,  // reads what comes and says nothing
        close,   // closes the connection itself
        ignore,  // takes no byte more, through a small window
    };
    explicit ScriptedRemote(std::vector<Answer> answers, Then then = Then::listen)
        : answers_(std::move(answers)),
          then_(then),
          server_([this](asio::ip::tcp::socket s) { return serve(std::move(s)); }) {}
    int port() const { return server_.port(); }

private:
    asio::awaitable<void> serve(asio::ip::tcp::socket socket) {
        std::string buffer;
        asio::steady_timer pause(socket.get_executor());
        for (const Answer& answer : answers_) {
            if (!co_await nextHead(socket, buffer)) co_return;
            for (const Write& write : answer) {
                if (!write.after.empty()) {
                    auto [aec, an] =
                        co_await asio::async_read_until(socket, asio::dynamic_buffer(buffer), write.after, asTuple);
                    if (aec) co_return;
                    buffer.erase(0, an);
                }
                pause.expires_after(write.pause);
                co_await pause.async_wait(asTuple);
                auto [wec, put] = co_await asio::async_write(socket, asio::buffer(write.bytes), asTuple);
                if (wec) co_return;
            }
        }
        if (then_ == Then::close) co_return;
        if (then_ == Then::ignore) {
            int small = 4096;
            ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
            co_await socket.async_wait(asio::socket_base::wait_error, asTuple);
            co_return;
        }
        char sink[4096];
        for (;;) {
            auto [ec, n] = co_await socket.async_read_some(asio::buffer(sink), asTuple);
            if (ec) co_return;
        }
    }

    const std::vector<Answer> answers_;
    const Then then_;
    LoopbackServer server_;
};

// What the client does in turn: after a pause, sends bytes, then reads what it expects.
struct ClientStep {
    std::chrono::milliseconds pause;
    std::string send;
    std::string expect;
};

const std::string ten = "0123456789";
const std::string head100 = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n";
const std::string okAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
const std::string processing = "HTTP/1.1 102 Processing\r\n\r\n";
const std::string gatewayTimeout = "HTTP/1.1 504 Gateway Timeout\r\n\r\n";
const std::string requestTimeout = "HTTP/1.1 408 Request Timeout\r\n\r\n";
const std::string upload = "POST http://a.test/up HTTP/1.1\r\nHost: a.test\r\nContent-Length: 100\r\n\r\n";
const std::string halfHead = "GET http://a.test/2 HTTP/1.1\r\nHost: a";

TEST(BoundedWaits, EveryWaitEndsWithinItsLimitAfterTheLastProgress) {
    TempEnv env;
    const std::string get = proxyRequest("GET", "http://a.test/");
    const std::string chunkedStart = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\na\r\n" + ten + "\r\n";
    const std::string closeDelimitedStart = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + ten;
    struct Case {
        const char* name;
        std::vector<Answer> remote;
        std::vector<ClientStep> client;  // the last one is the last progress
        std::string end;                 // what the client gets after it, up to the end
        bool cut;                        // the end is a reset: the answer was cut short
    };
    const Case cases[] = {
        {"answerStalledMidBodyByLength", {{{0ms, head100 + ten}}}, {{0ms, get, head100 + ten}}, "", true},
        {"answerStalledMidBodyChunked", {{{0ms, chunkedStart}}}, {{0ms, get, chunkedStart}}, "", true},
        // Closed in order, it would look whole.
        {"answerStalledMidBodyUntilClose", {{{0ms, closeDelimitedStart}}}, {{0ms, get, closeDelimitedStart}}, "", true},
        {"answerStalledAfterASecondPiece",
         {{{0ms, head100 + ten}, {quarter, ten}}},
         {{0ms, get, head100 + ten}, {0ms, "", ten}},
         "",
         true},
        {"silenceAfterAnImmediate102", {{{0ms, processing}}}, {{0ms, get, processing}}, gatewayTimeout, false},
        {"secondRequestAfterASlowFirst",
         {{{quarter, okAnswer}}, {}},
         {{0ms, get, okAnswer}, {0ms, get, ""}},
         gatewayTimeout,
         false},
        {"requestBodyStalled", {{}}, {{0ms, upload + ten, ""}}, requestTimeout, false},
        // Closed in order, the answer under way would look whole.
        {"requestBodyStalledAfterItsAnswerBegan",
         {{{0ms, closeDelimitedStart}}},
         {{0ms, upload + ten, closeDelimitedStart}},
         "",
         true},
        {"requestBodyStalledAfterASecondPiece",
         {{}},
         {{0ms, upload + ten, ""}, {quarter, ten, ""}},
         requestTimeout,
         false},
        {"headStalled", {}, {{0ms, halfHead, ""}}, requestTimeout, false},
        // An answer to a head never whole would be taken for its own: the connection ends.
        {"laterHeadStalledAfterASlowFirst",
         {{{quarter, okAnswer}}},
         {{0ms, get, okAnswer}, {0ms, halfHead, ""}},
         "",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedRemote remote(c.remote);
        LocalProxy proxy(remote.port(), "", "", evenLimits());
        const size_t idle = openDescriptors();
        {
            // Without an end, the client gives up well after any bound the proxy may take.
            TcpClient client(proxy.port(), 5 * limit);
            for (const ClientStep& step : c.client) {
                std::this_thread::sleep_for(step.pause);
                if (!step.send.empty()) {
                    ASSERT_TRUE(client.send(step.send));
                }
                if (!step.expect.empty()) {
                    ASSERT_EQ(client.readExactly(step.expect.size()), step.expect);
                }
            }
            const auto lastProgress = Clock::now();
            bool ended = false;
            EXPECT_EQ(client.readToEnd(&ended), c.end);
            const auto waited = Clock::now() - lastProgress;
            EXPECT_EQ(ended, !c.cut) << "an orderly end (true) or a reset (false)";
            // A look at the progress every sixteenth of the limit, and room for a busy machine.
            EXPECT_GE(waited, limit * 9 / 10);
            EXPECT_LE(waited, limit * 3 / 2);
        }
        const auto left = Clock::now();
        while (openDescriptors() > idle && Clock::now() - left < 2 * limit) std::this_thread::sleep_for(10ms);
        EXPECT_LE(openDescriptors(), idle) << "descriptors still held after the pair ended";
    }
}

// Bytes the client's kernel still holds for the proxy.
int unsentBytes(const TcpClient& client) {
    int queued = -1;
    ::ioctl(client.fd(), SIOCOUTQ, &queued);
    return queued;
}

TEST(BoundedWaits, BytesARemoteNeverTakesAreGivenUpALimitAfterItsLastProgress) {
    TempEnv env;
    const std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
    ScriptedRemote remote({{{0ms, established}}}, ScriptedRemote::Then::ignore);
    LocalProxy proxy(remote.port(), "", "", evenLimits());
    const size_t idle = openDescriptors();
    {
        TcpClient client(proxy.port(), 5 * limit);
        ASSERT_TRUE(client.send(proxyRequest("CONNECT", "a.test:443")));
        ASSERT_EQ(client.readExactly(established.size()), established);
        // More than the remote takes, little enough for the proxy to hold the rest, so
        // that the client's end reaches the proxy behind it.
        ASSERT_TRUE(client.send(std::string(256 * 1024, 'p')));
        for (int i = 0; i < 200 && unsentBytes(client) > 0; ++i) std::this_thread::sleep_for(10ms);
        ASSERT_EQ(unsentBytes(client), 0);
        const auto lastProgress = Clock::now();
        client.shutdownWrite();
        EXPECT_TRUE(client.waitUntilClosed());
        const auto waited = Clock::now() - lastProgress;
        EXPECT_GE(waited, limit * 9 / 10);
        EXPECT_LE(waited, limit * 3 / 2);
    }
    const auto left = Clock::now();
    while (openDescriptors() > idle && Clock::now() - left < 2 * limit) std::this_thread::sleep_for(10ms);
    EXPECT_LE(openDescriptors(), idle) << "descriptors still held after the pair ended";
}

// The reset after a cut waits for the client to take what it was written, but not for a
// client that takes nothing: the pair still ends, and the client then sees the reset.
TEST(BoundedWaits, ACutAnswersClientThatTakesNothingStillGetsTheReset) {
    TempEnv env;
    const std::string get = proxyRequest("GET", "http://a.test/");
    // Larger than the client's buffer, small enough for the proxy to write it all.
    const std::string big = "HTTP/1.1 200 OK\r\nContent-Length: 262144\r\n\r\n" + std::string(256 * 1024, 'b');
    const std::string cut = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n";
    ScriptedRemote remote({{{0ms, big}}, {{0ms, cut}}});
    LocalProxy proxy(remote.port(), "", "", evenLimits());
    const size_t idle = openDescriptors();
    // Takes nothing indeed: its kernel holds a few KiB of the answer, not all of it.
    TcpClient client(proxy.port(), 5 * limit, 4096);
    ASSERT_TRUE(client.send(get + get));
    // The reset comes while the client reads nothing.
    pollfd hangup{client.fd(), 0, 0};
    ASSERT_EQ(::poll(&hangup, 1, static_cast<int>((10 * limit).count())), 1)
        << "the pair still waits for a client that takes nothing";
    EXPECT_NE(hangup.revents & POLLERR, 0);
    const auto reset = Clock::now();
    while (openDescriptors() > idle + 1 && Clock::now() - reset < 10 * limit) std::this_thread::sleep_for(10ms);
    EXPECT_LE(openDescriptors(), idle + 1) << "descriptors still held after the reset";
    bool ended = true;
    const std::string got = client.readToEnd(&ended);
    EXPECT_FALSE(ended) << "a reset, not an orderly end";
    EXPECT_LT(got.size(), big.size()) << "the reset throws away what was not taken";
    EXPECT_TRUE(big.starts_with(got));
}

TEST(BoundedWaits, ProgressOrAClientsOwnPaceKeepsAPairPastTheLimit) {
    TempEnv env;
    const std::string get = proxyRequest("GET", "http://a.test/");
    Answer trickle{{0ms, head100}};
    std::string trickled = head100;
    for (int i = 0; i < 10; ++i) {
        trickle.push_back({quarter, ten});
        trickled += ten;
    }
    // Ten pieces a quarter apart; the remote answers a quarter after the last.
    const std::string lastPiece = "9876543210";
    std::vector<ClientStep> slowUpload{{0ms, upload + ten, ""}};
    for (int i = 1; i < 9; ++i) slowUpload.push_back({quarter, ten, ""});
    slowUpload.push_back({quarter, lastPiece, ""});
    const std::string large = "HTTP/1.1 200 OK\r\nContent-Length: 16777216\r\n\r\n" + std::string(16 << 20, 'v');
    struct Case {
        const char* name;
        std::vector<Answer> remote;
        std::vector<ClientStep> client;
        std::chrono::milliseconds readAfter;  // the client reads nothing for this long
        std::string expected;                 // all it gets, up to the remote's close
    };
    const Case cases[] = {
        {"anAnswerThatTricklesForTwoLimits", {trickle}, {{0ms, get, ""}}, 0ms, trickled},
        {"anUploadThatTricklesForTwoLimits", {{{quarter, okAnswer, lastPiece}}}, slowUpload, 0ms, okAnswer},
        // A paused video: the remote waits for the client, which is still there.
        {"aClientThatReadsNothingForTwoLimits", {{{0ms, large}}}, {{0ms, get, ""}}, 2 * limit, large},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedRemote remote(c.remote, ScriptedRemote::Then::close);
        LocalProxy proxy(remote.port(), "", "", evenLimits());
        TcpClient client(proxy.port(), 5 * limit);
        for (const ClientStep& step : c.client) {
            std::this_thread::sleep_for(step.pause);
            if (!step.send.empty()) {
                ASSERT_TRUE(client.send(step.send));
            }
        }
        std::this_thread::sleep_for(c.readAfter);
        bool ended = false;
        const std::string got = client.readToEnd(&ended);
        EXPECT_TRUE(ended);
        EXPECT_EQ(got.size(), c.expected.size());
        EXPECT_TRUE(got == c.expected) << got.substr(0, 200);
    }
}

}  // namespace
}  // namespace vlx::test
