#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <linux/sockios.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include "LocalProxy.h"
#include "TinyproxyRemote.h"
#include "proxy/PacFileGenerator.h"
#include "support/ChildProcess.h"
#include "support/LoopbackServer.h"
#include "support/OriginHttpServer.h"
#include "support/ReservedPort.h"
#include "support/TcpClient.h"
#include "support/TcpPorts.h"
#include "support/TempEnv.h"
#include "support/TlsClient.h"

namespace vlx::test {
namespace {

using namespace std::chrono_literals;

ProxyTuning shortTimeouts() {
    ProxyTuning tuning;
    tuning.connectTimeout = 500ms;
    tuning.headTimeout = 300ms;
    tuning.answerTimeout = 300ms;
    tuning.drainTimeout = 300ms;
    return tuning;
}

// A remote proxy that reads one request head, answers a CONNECT with 200 when asked to,
// and then never reads again; it only notices when the proxy closes its connection.
class StalledRemote {
public:
    explicit StalledRemote(bool answerConnect)
        : answerConnect_(answerConnect), server_([this](asio::ip::tcp::socket s) { return serve(std::move(s)); }) {}
    ~StalledRemote() {
        stopping_ = true;
        std::lock_guard lock(mutex_);
        for (auto& w : watchers_) w.join();
    }

    int port() const { return server_.port(); }
    int hangups() const { return hangups_.load(); }
    // True when the proxy has closed count connections within timeout.
    bool waitForHangups(int count, std::chrono::milliseconds timeout = 5s) const {
        for (auto end = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < end;) {
            if (hangups_.load() >= count) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

private:
    asio::awaitable<void> serve(asio::ip::tcp::socket socket) {
        std::string head;
        auto [ec, n] = co_await asio::async_read_until(socket, asio::dynamic_buffer(head), "\r\n\r\n", asTuple);
        if (ec) co_return;
        if (answerConnect_) {
            const std::string ok = "HTTP/1.1 200 Connection established\r\n\r\n";
            co_await asio::async_write(socket, asio::buffer(ok), asTuple);
        }
        // A small window, so that the proxy's queue fills and its reads pause soon.
        int small = 4096;
        ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        // Waits for the hang-up without reading: readable data alone does not count.
        const int fd = socket.native_handle();
        std::lock_guard lock(mutex_);
        watchers_.emplace_back([this, fd, s = std::make_shared<asio::ip::tcp::socket>(std::move(socket))] {
            pollfd watch{fd, POLLRDHUP, 0};
            while (!stopping_ && ::poll(&watch, 1, 50) == 0) {
            }
            if (watch.revents != 0) ++hangups_;
        });
    }

    const bool answerConnect_;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::vector<std::thread> watchers_;
    std::atomic<int> hangups_{0};
    LoopbackServer server_;
};

TEST(Timeouts, ARemoteThatNeverAnswersGives504AndBothConnectionsClose) {
    TempEnv env;
    StalledRemote remote(false);
    LocalProxy proxy(remote.port(), "user", "pass", shortTimeouts());
    int closed = 0;
    for (const std::string& request : {proxyRequest("CONNECT", "a.test:443"), proxyRequest("GET", "http://a.test/")}) {
        TcpClient client(proxy.port());
        ASSERT_TRUE(client.send(request));
        bool ended = false;
        EXPECT_EQ(client.readToEnd(&ended), "HTTP/1.1 504 Gateway Timeout\r\n\r\n") << request;
        EXPECT_TRUE(ended);
        EXPECT_TRUE(remote.waitForHangups(++closed)) << request;
    }
}

TEST(Timeouts, AnIncompleteHeadGets408AndNothingReachesTheRemote) {
    TempEnv env;
    OriginHttpServer remote;
    LocalProxy proxy(remote.port(), "user", "pass", shortTimeouts());
    for (const char* start : {"", "GET http://a.test/ HTTP/1.1\r\nHost: a", "CONNECT a.test:443 HTTP/1.1\r\n"}) {
        TcpClient client(proxy.port());
        ASSERT_TRUE(client.send(start));
        bool ended = false;
        EXPECT_EQ(client.readToEnd(&ended), "HTTP/1.1 408 Request Timeout\r\n\r\n") << start;
        EXPECT_TRUE(ended);
    }
    EXPECT_TRUE(remote.requestHeads().empty());
}

TEST(Timeouts, ALaterHeadLeftIncompleteEndsTheConnectionWithoutAnAnswer) {
    TempEnv env;
    OriginHttpServer remote;  // answers every request and keeps the connection
    LocalProxy proxy(remote.port(), "", "", shortTimeouts());
    TcpClient client(proxy.port());
    ASSERT_TRUE(client.send(proxyRequest("GET", remote.url("/1"))));
    EXPECT_EQ(client.readUntil("hello from origin").rfind("HTTP/1.1 200 OK", 0), 0u);
    std::this_thread::sleep_for(500ms);  // idle between requests: no time-out
    ASSERT_TRUE(client.send("GET " + remote.url("/2") + " HTTP/1.1\r\nHost: a"));
    bool ended = false;
    // An answer to a request that was never whole would be taken for the answer to it.
    EXPECT_EQ(client.readToEnd(&ended), "");
    EXPECT_TRUE(ended);
    EXPECT_EQ(remote.requestHeads().size(), 1u);
}

TEST(Timeouts, ASlowUploadIsNoUnansweredRequest) {
    TempEnv env;
    // Answers only once the whole upload has arrived.
    OriginHttpServer remote(OriginHttpServer::Mode::answerAtEndOfBody);
    LocalProxy proxy(remote.port(), "", "", shortTimeouts());
    TcpClient client(proxy.port());
    const std::string head = "PUT http://a.test/ HTTP/1.0\r\nContent-Length: 40\r\n\r\n";
    ASSERT_TRUE(client.send(head));
    for (int i = 0; i < 8; ++i) {
        std::this_thread::sleep_for(100ms);
        ASSERT_TRUE(client.send("piece"));
    }
    client.shutdownWrite();
    bool ended = false;
    const std::string expected = "HTTP/1.0 200 OK\r\n\r\nreceived " + std::to_string(head.size() + 40) + " bytes";
    EXPECT_EQ(client.readToEnd(&ended), expected);
    EXPECT_TRUE(ended);
}

// A remote that reads one request head, then sends interim answers gap apart (each one
// sooner than the answer time-out, all of them together much later) and then its final
// answer, when it has one.
class InterimRemote {
public:
    InterimRemote(std::vector<std::string> interims, std::string final, std::chrono::milliseconds gap)
        : interims_(std::move(interims)),
          final_(std::move(final)),
          gap_(gap),
          server_([this](asio::ip::tcp::socket s) { return serve(std::move(s)); }) {}
    int port() const { return server_.port(); }

private:
    asio::awaitable<void> serve(asio::ip::tcp::socket socket) {
        std::string head;
        auto [ec, n] = co_await asio::async_read_until(socket, asio::dynamic_buffer(head), "\r\n\r\n", asTuple);
        if (ec) co_return;
        asio::steady_timer pause(socket.get_executor());
        for (const std::string& interim : interims_) {
            pause.expires_after(gap_);
            co_await pause.async_wait(asTuple);
            co_await asio::async_write(socket, asio::buffer(interim), asTuple);
        }
        if (!final_.empty()) co_await asio::async_write(socket, asio::buffer(final_), asTuple);
        // Kept open until the proxy closes it.
        char byte;
        co_await socket.async_read_some(asio::buffer(&byte, 1), asTuple);
    }

    const std::vector<std::string> interims_;
    const std::string final_;
    const std::chrono::milliseconds gap_;
    LoopbackServer server_;
};

TEST(Timeouts, InterimAnswersKeepTheWaitForTheFinalOneAlive) {
    TempEnv env;
    // Wide margins on both sides, so that a loaded machine neither lets a gap reach the
    // time-out nor lets eight gaps fit into it.
    constexpr std::chrono::milliseconds answerTimeout = 1s;
    constexpr auto gap = 300ms;
    static_assert(gap * 3 < answerTimeout && gap * 8 > 2 * answerTimeout);
    ProxyTuning tuning = shortTimeouts();
    tuning.answerTimeout = answerTimeout;
    const std::string processing = "HTTP/1.1 102 Processing\r\n\r\n";
    const std::string hints = "HTTP/1.1 103 Early Hints\r\nLink: </a.css>; rel=preload\r\n\r\n";
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    std::vector<std::string> eight(8, processing);
    eight[3] = hints;
    std::string eightSent;
    for (const std::string& interim : eight) eightSent += interim;
    struct Case {
        const char* name;
        std::vector<std::string> interims;  // gap apart: eight take 2.4 s, the time-out is 1 s
        std::string final;
        std::string expected;
        bool timesOut;
    };
    const std::string timeout = "HTTP/1.1 504 Gateway Timeout\r\n\r\n";
    const Case cases[] = {
        {"finalAnswerAfterEightInterims", eight, ok, eightSent + ok, false},
        // Silence after the interim answers still ends in a time-out, after what came.
        {"silenceAfterTwoInterims", {processing, processing}, "", processing + processing + timeout, true},
        // A head that stops halfway has reached nobody: the time-out answers in its place.
        {"headThatStopsHalfway", {processing}, "HTTP/1.1 200 OK\r\nContent-Le", processing + timeout, true},
    };
    for (const auto& c : cases) {
        InterimRemote remote(c.interims, c.final, gap);
        LocalProxy proxy(remote.port(), "user", "pass", tuning);
        TcpClient client(proxy.port());
        ASSERT_TRUE(client.send(proxyRequest("GET", "http://a.test/report")));
        if (c.timesOut) {
            bool ended = false;
            EXPECT_EQ(client.readToEnd(&ended), c.expected) << c.name;
            EXPECT_TRUE(ended) << c.name;
        } else {
            EXPECT_EQ(client.readUntil("\r\n\r\nok"), c.expected) << c.name;
        }
    }
}

class LongLived : public TinyproxyRemote {};

TEST_F(LongLived, EstablishedTunnelsAndKeptAliveConnectionsOutliveTheTimeOuts) {
    LocalProxy proxy(tinyproxy.port(), "user", "pass", shortTimeouts());
    TcpClient tunnel(proxy.port());
    ASSERT_TRUE(tunnel.send(proxyRequest("CONNECT", "127.0.0.1:" + std::to_string(site.port()))));
    ASSERT_EQ(tunnel.readUntil("\r\n\r\n").rfind("HTTP/1.0 200", 0), 0u);
    TlsClient tls(tunnel.fd(), ca.certificatePath(), "127.0.0.1");
    ASSERT_TRUE(tls.ok()) << tls.error();
    EXPECT_EQ(httpsGet(tls, "127.0.0.1", "/before"), "tls:/before");

    // The origin itself stands in for a remote that keeps connections alive.
    LocalProxy direct(origin.port(), "", "", shortTimeouts());
    TcpClient keptAlive(direct.port());
    ASSERT_TRUE(keptAlive.send(proxyRequest("GET", origin.url("/1"))));
    EXPECT_EQ(keptAlive.readUntil("hello from origin").rfind("HTTP/1.1 200 OK", 0), 0u);

    std::this_thread::sleep_for(1s);  // idle for more than three times every time-out
    EXPECT_EQ(httpsGet(tls, "127.0.0.1", "/after"), "tls:/after");
    ASSERT_TRUE(keptAlive.send(proxyRequest("GET", origin.url("/2"))));
    EXPECT_EQ(keptAlive.readUntil("hello from origin").rfind("HTTP/1.1 200 OK", 0), 0u);
}

// Pushes into the tunnel until nothing more is taken for a moment; the bytes pushed.
size_t pushUntilStalled(TcpClient& client) {
    const std::string chunk(1 << 16, 'p');
    size_t pushed = 0;
    for (;;) {
        pollfd out{client.fd(), POLLOUT, 0};
        if (::poll(&out, 1, 300) <= 0) return pushed;
        ssize_t n = ::send(client.fd(), chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) pushed += static_cast<size_t>(n);
    }
}

// Bytes the client's kernel still holds for the proxy.
int unsentBytes(TcpClient& client) {
    int queued = -1;
    ::ioctl(client.fd(), SIOCOUTQ, &queued);
    return queued;
}

TEST(Hangups, AClientThatResetsWhileItsReadsArePausedFreesItsPair) {
    TempEnv env;
    StalledRemote remote(true);
    LocalProxy proxy(remote.port());
    TcpClient client(proxy.port());
    ASSERT_TRUE(client.send(proxyRequest("CONNECT", "a.test:443")));
    ASSERT_EQ(client.readUntil("\r\n\r\n").rfind("HTTP/1.1 200", 0), 0u);
    // Past the high-water mark: the proxy no longer reads this client.
    EXPECT_GT(pushUntilStalled(client), size_t{1} << 20);
    client.reset();
    EXPECT_TRUE(remote.waitForHangups(1)) << "the pair outlived its client";
    EXPECT_FALSE(proxy.log().contains("handler error"));
    for (int i = 0; i < 100 && proxy.server().bufferedBytes() > 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(proxy.server().bufferedBytes(), 0u);
}

TEST(Hangups, AClientThatClosesWhileTheRemoteTakesNothingFreesItsPairAfterTheDrainTimeOut) {
    TempEnv env;
    StalledRemote remote(true);
    LocalProxy proxy(remote.port(), "user", "pass", shortTimeouts());
    TcpClient client(proxy.port());
    ASSERT_TRUE(client.send(proxyRequest("CONNECT", "a.test:443")));
    ASSERT_EQ(client.readUntil("\r\n\r\n").rfind("HTTP/1.1 200", 0), 0u);
    // More than the remote takes, little enough for the proxy's side to hold all of it, so
    // that the client's end of output reaches the proxy (behind unsent bytes it could not).
    ASSERT_TRUE(client.send(std::string(128 * 1024, 'p')));
    for (int i = 0; i < 200 && unsentBytes(client) > 0; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(unsentBytes(client), 0);
    client.close();
    EXPECT_TRUE(remote.waitForHangups(1)) << "the pair outlived its client";
    EXPECT_EQ(remote.hangups(), 1);
}

// A remote that takes a request a little at a time (8 KiB every 20 ms) until expected
// bytes have come, then says how many came.
asio::awaitable<void> trickleReader(asio::ip::tcp::socket socket, size_t expected) {
    asio::steady_timer pause(socket.get_executor());
    std::vector<char> buffer(8192);
    size_t received = 0;
    while (received < expected) {
        auto [ec, n] = co_await socket.async_read_some(asio::buffer(buffer), asTuple);
        if (ec) break;
        received += n;
        pause.expires_after(20ms);
        co_await pause.async_wait(asTuple);
    }
    const std::string answer = "HTTP/1.0 200 OK\r\n\r\nreceived " + std::to_string(received) + " bytes";
    co_await asio::async_write(socket, asio::buffer(answer), asTuple);
}

TEST(Hangups, AClientThatHasEndedIsServedWhileASlowRemoteKeepsTakingItsBytes) {
    TempEnv env;
    const std::string request =
        "PUT http://a.test/ HTTP/1.0\r\nContent-Length: 600000\r\n\r\n" + std::string(600'000, 'u');
    LoopbackServer remote([&](asio::ip::tcp::socket s) { return trickleReader(std::move(s), request.size()); });
    ProxyTuning tuning;
    tuning.answerTimeout = tuning.drainTimeout = 500ms;
    LocalProxy proxy(remote.port(), "", "", tuning);
    TcpClient client(proxy.port());
    ASSERT_TRUE(client.send(request));
    client.shutdownWrite();
    bool ended = false;
    // Well over the drain time-out in all, but never that long without progress.
    EXPECT_EQ(client.readToEnd(&ended), "HTTP/1.0 200 OK\r\n\r\nreceived " + std::to_string(request.size()) + " bytes");
    EXPECT_TRUE(ended);
}

// A remote proxy that answers a CONNECT with 200 and then echoes every byte.
asio::awaitable<void> echoAfterConnect(asio::ip::tcp::socket socket) {
    std::string head;
    auto [ec, n] = co_await asio::async_read_until(socket, asio::dynamic_buffer(head), "\r\n\r\n", asTuple);
    if (ec) co_return;
    const std::string ok = "HTTP/1.1 200 Connection established\r\n\r\n" + head.substr(n);
    co_await asio::async_write(socket, asio::buffer(ok), asTuple);
    std::vector<char> buffer(32768);
    for (;;) {
        auto [rec, got] = co_await socket.async_read_some(asio::buffer(buffer), asTuple);
        if (rec) break;
        auto [wec, put] = co_await asio::async_write(socket, asio::buffer(buffer.data(), got), asTuple);
        if (wec) break;
    }
    socket.shutdown(asio::socket_base::shutdown_send);
}

// A remote proxy that opens every tunnel and then streams into it until the reader goes.
asio::awaitable<void> streamAfterConnect(asio::ip::tcp::socket socket) {
    std::string head;
    auto [ec, n] = co_await asio::async_read_until(socket, asio::dynamic_buffer(head), "\r\n\r\n", asTuple);
    if (ec) co_return;
    const std::string ok = "HTTP/1.1 200 Connection established\r\n\r\n";
    co_await asio::async_write(socket, asio::buffer(ok), asTuple);
    const std::string data(1 << 16, 's');
    for (;;) {
        auto [wec, w] = co_await asio::async_write(socket, asio::buffer(data), asTuple);
        if (wec) co_return;
    }
}

// Sends data through a tunnel at port and reads it back; true when every byte returned.
bool echoesThroughTunnel(int port, const std::string& data) {
    TcpClient client(port);
    if (!client.send(proxyRequest("CONNECT", "a.test:443"))) return false;
    if (client.readUntil("\r\n\r\n").rfind("HTTP/1.1 200", 0) != 0) return false;
    std::thread writer([&] {
        client.send(data);
        client.shutdownWrite();
    });
    bool ended = false;
    const std::string echoed = client.readToEnd(&ended);
    writer.join();
    return ended && echoed == data;
}

TEST(Tunnels, ParallelTunnelsRelayEveryByteBothWaysAndHoldNothingAfterwards) {
    TempEnv env;
    LoopbackServer remote(echoAfterConnect);
    ProxyTuning tuning;
    tuning.memoryBudget = 64 * 1024;  // far below what eight busy tunnels would hold
    LocalProxy proxy(remote.port(), "user", "pass", tuning);

    constexpr int tunnels = 8;
    constexpr size_t bytesEach = 4u << 20;
    std::atomic<int> intact{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < tunnels; ++t) {
        clients.emplace_back([&, t] {
            std::string data(bytesEach, '\0');
            for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + (i * 7 + t) % 26);
            if (echoesThroughTunnel(proxy.port(), data)) ++intact;
        });
    }
    for (auto& c : clients) c.join();
    EXPECT_EQ(intact.load(), tunnels);
    for (int i = 0; i < 100 && proxy.server().bufferedBytes() > 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(proxy.server().bufferedBytes(), 0u);
}

TEST(Tunnels, PairsWithoutADescriptorToSpareForAPipeRelayThroughBuffers) {
    TempEnv env;
    LoopbackServer remote(echoAfterConnect);
    const ReservedPort reserved;
    const int port = reserved.port();
    const std::string output = env.path("host.log");
    // Few descriptors: most tunnels find none to spare for a pipe.
    ChildProcess host(VLX_PROXY_HOST, {std::to_string(port), std::to_string(remote.port()), "user", "pass", "100"},
                      ChildProcess::Options{output, output, false});
    ASSERT_TRUE(waitUntilAccepting(port, 10s))
        << "the proxy host did not listen at reserved port " << port << ": " << readFile(output);

    std::string data(1u << 20, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 % 251);
    std::atomic<int> intact{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < 20; ++t) {
        clients.emplace_back([&] {
            if (echoesThroughTunnel(port, data)) ++intact;
        });
    }
    for (auto& c : clients) c.join();
    EXPECT_EQ(intact.load(), 20) << readFile(output);
    host.signal(SIGTERM);
    const int status = host.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << readFile(output);
}

TEST(Tunnels, ClientsLeavingMidStreamCostOnlyTheirOwnPairs) {
    TempEnv env;
    LoopbackServer streaming(streamAfterConnect);
    LocalProxy proxy(streaming.port());
    for (int i = 0; i < 20; ++i) {
        TcpClient client(proxy.port());
        ASSERT_TRUE(client.send(proxyRequest("CONNECT", "a.test:443")));
        ASSERT_EQ(client.readUntil("\r\n\r\n").rfind("HTTP/1.1 200", 0), 0u);
        ASSERT_TRUE(client.send("x"));  // both directions of the tunnel in use
        ASSERT_EQ(client.readExactly(300000).size(), 300000u);
        // Gone with bytes still coming: the proxy's next write to it fails.
        if (i % 2 == 0) client.reset();
    }
    {
        TcpClient last(proxy.port());
        ASSERT_TRUE(last.send("GET /vlx.pac HTTP/1.1\r\n\r\n"));
        EXPECT_EQ(last.readUntil("\r\n").rfind("HTTP/1.1 200 OK", 0), 0u);
    }
    // Every pair of a client that left gave its buffers back.
    for (int i = 0; i < 100 && proxy.server().bufferedBytes() > 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(proxy.server().bufferedBytes(), 0u);
}

TEST(MemoryBudget, ParallelTransfersThroughATinyBudgetAllCompleteAndGiveEveryByteBack) {
    TempEnv env;
    const std::string body(3u << 20, 'd');
    OriginHttpServer downloads(OriginHttpServer::Mode::keepAlive, body);
    OriginHttpServer uploads(OriginHttpServer::Mode::answerAtEndOfBody);
    ProxyTuning tuning;
    tuning.memoryBudget = 64 * 1024;  // far below what eight busy transfers would hold
    LocalProxy toDownloads(downloads.port(), "", "", tuning);
    LocalProxy toUploads(uploads.port(), "", "", tuning);

    std::atomic<int> complete{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < 8; ++t) {
        clients.emplace_back([&, t] {
            if (t % 2 == 0) {
                TcpClient client(toDownloads.port());
                client.send(proxyRequest("GET", downloads.url("/big")));
                client.readUntil("\r\n\r\n");
                if (client.readExactly(body.size()) == body) ++complete;
            } else {
                TcpClient client(toUploads.port());
                const std::string request =
                    "PUT http://a.test/ HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
                client.send(request);
                client.shutdownWrite();
                const std::string expected =
                    "HTTP/1.0 200 OK\r\n\r\nreceived " + std::to_string(request.size()) + " bytes";
                if (client.readToEnd() == expected) ++complete;
            }
        });
    }
    for (auto& c : clients) c.join();
    EXPECT_EQ(complete.load(), 8);
    for (auto* proxy : {&toDownloads, &toUploads}) {
        for (int i = 0; i < 100 && proxy->server().bufferedBytes() > 0; ++i) std::this_thread::sleep_for(10ms);
        EXPECT_EQ(proxy->server().bufferedBytes(), 0u);
    }
}

TEST(FloodableLogLines, AreWrittenOnceAMinuteWithTheNumberHeldBack) {
    TempEnv env;
    const ReservedPort closedRemote;  // nothing listens there
    LocalProxy proxy(closedRemote.port());
    for (int i = 0; i < 20; ++i) {
        TcpClient client(proxy.port());
        ASSERT_TRUE(client.send(proxyRequest("GET", "http://a.test/")));
        EXPECT_EQ(client.readToEnd(), "HTTP/1.1 502 Bad Gateway\r\n\r\n");
        client.close();
        TcpClient pac(proxy.port());
        ASSERT_TRUE(pac.send("GET /vlxExternal.pac HTTP/1.1\r\n\r\n"));
        EXPECT_EQ(pac.readUntil("\r\n").rfind("HTTP/1.1 200 OK", 0), 0u);
    }
    EXPECT_EQ(proxy.log().count("Failed to connect to upstream: Connection refused"), 1u);
    if (!PacFileGenerator::getWiFiIPAddress()) {
        EXPECT_EQ(proxy.log().count("WiFi IP not available, serving local PAC file"), 1u);
    }
}

}  // namespace
}  // namespace vlx::test
