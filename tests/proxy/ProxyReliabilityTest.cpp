#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <latch>
#include <random>
#include <thread>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "LocalProxy.h"
#include "TinyproxyRemote.h"
#include "support/ChildProcess.h"
#include "support/LoopbackServer.h"
#include "support/OriginHttpServer.h"
#include "support/ReservedPort.h"
#include "support/TcpClient.h"
#include "support/TcpPorts.h"
#include "support/TempEnv.h"
#include "support/TinyproxyProcess.h"
#include "support/TlsClient.h"
#include "support/TlsTestServer.h"

namespace vlx::test {
namespace {

// Resident memory of this process in bytes.
size_t residentBytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6)) * 1024;
    }
    return 0;
}

class Reliability : public TinyproxyRemote {
protected:
    LocalProxy proxy{tinyproxy.port(), "user", "pass"};
};

TEST_F(Reliability, TwoHundredParallelConnectionsAllSucceed) {
    constexpr int threads = 8;
    constexpr int perThread = 25;
    std::atomic<int> succeeded{0};
    std::latch allOpen(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            std::vector<std::unique_ptr<TcpClient>> clients;
            for (int i = 0; i < perThread; ++i) {
                auto client = std::make_unique<TcpClient>(proxy.port());
                const bool tunnel = (t + i) % 2 == 1;
                client->send(tunnel ? proxyRequest("CONNECT", "127.0.0.1:" + std::to_string(site.port()))
                                    : proxyRequest("GET", origin.url("/" + std::to_string(i))));
                clients.push_back(std::move(client));
            }
            // All 200 are open at once before any answer is read.
            allOpen.arrive_and_wait();
            for (int i = 0; i < perThread; ++i) {
                TcpClient& client = *clients[static_cast<size_t>(i)];
                if ((t + i) % 2 == 1) {
                    if (client.readUntil("\r\n\r\n").rfind("HTTP/1.0 200", 0) != 0) continue;
                    TlsClient tls(client.fd(), ca.certificatePath(), "127.0.0.1");
                    if (tls.ok() && httpsGet(tls, "127.0.0.1", "/t") == "tls:/t") ++succeeded;
                } else {
                    if (client.readUntil("\r\n\r\n").rfind("HTTP/1.1 200", 0) == 0 &&
                        client.readExactly(17) == "hello from origin") {
                        ++succeeded;
                    }
                }
            }
        });
    }
    for (auto& w : workers) w.join();
    EXPECT_EQ(succeeded.load(), threads * perThread) << tinyproxy.log().substr(0, 2000);
    EXPECT_FALSE(proxy.log().contains("handler error"));
}

TEST_F(Reliability, PushingIntoATunnelWhoseRemoteNeverReadsKeepsMemoryBounded) {
    OriginHttpServer silent(OriginHttpServer::Mode::silent);
    TcpClient client(proxy.port());
    ASSERT_TRUE(client.send(proxyRequest("CONNECT", "127.0.0.1:" + std::to_string(silent.port()))));
    ASSERT_EQ(client.readUntil("\r\n\r\n").rfind("HTTP/1.0 200", 0), 0u);

    const size_t before = residentBytes();
    const std::string chunk(1 << 16, 'm');
    const size_t target = 100u << 20;
    size_t pushed = 0;
    // Push until everything is gone or nothing more is taken for two seconds.
    while (pushed < target) {
        pollfd pfd{client.fd(), POLLOUT, 0};
        if (::poll(&pfd, 1, 2000) <= 0) break;
        ssize_t n =
            ::send(client.fd(), chunk.data(), std::min(chunk.size(), target - pushed), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        ASSERT_GT(n, 0) << std::strerror(errno);
        pushed += static_cast<size_t>(n);
    }
    const size_t growth = residentBytes() - std::min(before, residentBytes());
    EXPECT_LT(pushed, target) << "the push was never slowed down";
    EXPECT_LT(growth, 64u << 20) << "pushed " << pushed;
}

TEST(HalfClose, AnHttp10AnswerEndedByCloseWorksThroughTinyproxy) {
    TempEnv env;
    TinyproxyProcess tinyproxy("user", "pass");
    OriginHttpServer origin(OriginHttpServer::Mode::closeDelimited, std::string(300000, 'b'));
    LocalProxy proxy(tinyproxy.port(), "user", "pass");
    TcpClient client(proxy.port());
    ASSERT_TRUE(client.send("GET " + origin.url() + " HTTP/1.0\r\n\r\n"));
    bool ended = false;
    std::string answer = client.readToEnd(&ended);
    EXPECT_TRUE(ended);
    EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), std::string(300000, 'b'));
}

TEST(HalfClose, TheRemotesEndOfOutputReachesTheClient) {
    TempEnv env;
    // The remote ends its output after the answer and waits for ours before closing.
    OriginHttpServer remote(OriginHttpServer::Mode::closeDelimited, "until the end");
    LocalProxy proxy(remote.port());
    TcpClient client(proxy.port());
    ASSERT_TRUE(client.send("GET http://a.test/ HTTP/1.0\r\n\r\n"));
    bool ended = false;
    std::string answer = client.readToEnd(&ended);
    EXPECT_TRUE(ended) << "the client never learnt that the answer was over";
    EXPECT_EQ(answer, "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nuntil the end");
}

// A remote that answers each request and keeps its connection open after the client's
// end has reached it, as a server that waits for its own idle time-out does.
asio::awaitable<void> answerAndStayOpen(asio::ip::tcp::socket socket) {
    std::string input;
    while (co_await nextHead(socket, input)) {
        const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nkept";
        if (std::get<0>(co_await asio::async_write(socket, asio::buffer(answer), asTuple))) co_return;
    }
    asio::steady_timer idle(socket.get_executor(), std::chrono::minutes(5));
    co_await idle.async_wait(asTuple);
}

// The client's end after its requests is the end of the pair once the answers are in,
// whatever the remote does with the end passed on to it.
TEST(HalfClose, AClientThatHasEndedGetsTheCloseAfterItsAnswersThoughTheRemoteStaysOpen) {
    TempEnv env;
    LoopbackServer remote(answerAndStayOpen);
    LocalProxy proxy(remote.port(), "", "");
    TcpClient client(proxy.port());
    ASSERT_TRUE(client.send(proxyRequest("GET", "http://a.test/1") + proxyRequest("GET", "http://a.test/2")));
    client.shutdownWrite();
    bool ended = false;
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nkept";
    EXPECT_EQ(client.readToEnd(&ended), answer + answer);
    EXPECT_TRUE(ended) << "the client waited for a close that only the remote could give";
}

// A remote proxy that opens a tunnel, reads it until the client's end, then says how many
// bytes came through and closes.
asio::awaitable<void> countTunnelToEnd(asio::ip::tcp::socket socket) {
    std::string input;
    auto [ec, n] = co_await asio::async_read_until(socket, asio::dynamic_buffer(input), "\r\n\r\n", asTuple);
    if (ec) co_return;
    const std::string opened = "HTTP/1.1 200 Connection established\r\n\r\n";
    if (std::get<0>(co_await asio::async_write(socket, asio::buffer(opened), asTuple))) co_return;
    size_t received = input.size() - n;
    std::vector<char> buffer(65536);
    for (;;) {
        auto [rec, got] = co_await socket.async_read_some(asio::buffer(buffer), asTuple);
        if (rec) break;
        received += got;
    }
    const std::string answer = "received " + std::to_string(received) + " bytes";
    co_await asio::async_write(socket, asio::buffer(answer), asTuple);
}

// Through an open tunnel the client's end of output goes on at once: what runs inside may
// wait for it (no answer is owed there).
TEST(HalfClose, TheClientsEndOfOutputReachesTheRemoteThroughATunnel) {
    TempEnv env;
    LoopbackServer remote(countTunnelToEnd);
    LocalProxy proxy(remote.port(), "", "");
    TcpClient client(proxy.port());
    ASSERT_TRUE(client.send(proxyRequest("CONNECT", "a.test:443")));
    ASSERT_EQ(client.readUntil("\r\n\r\n").rfind("HTTP/1.1 200", 0), 0u);
    const std::string data(2'000'000, 'u');
    ASSERT_TRUE(client.send(data));
    client.shutdownWrite();
    bool ended = false;
    EXPECT_EQ(client.readToEnd(&ended), "received " + std::to_string(data.size()) + " bytes");
    EXPECT_TRUE(ended);
}

TEST_F(Reliability, MalformedFirstBytesEndCleanly) {
    std::mt19937 random(3);
    std::string noise(4096, '\0');
    for (auto& c : noise) c = static_cast<char>(random());
    const std::vector<std::pair<const char*, std::string>> inputs = {
        {"nothing", ""},
        {"socksGreeting", std::string("\x05\x01\x00", 3)},
        {"tlsClientHello", std::string("\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03", 11)},
        {"noise", noise},
        {"emptyLines", "\r\n\r\n\r\n"},
        {"nulBytes", std::string(64, '\0')},
        {"bareLineFeeds", "GET / HTTP/1.1\n\n"},
        {"connectWithoutTarget", "CONNECT\r\n\r\n"},
        {"partialPacPath", "GET /vlx.pa"},
        {"endlessRequestLine", "GET /" + std::string(100000, 'a')},
        {"endlessHead", "GET http://a.test/ HTTP/1.1\r\nX: " + std::string(100000, 'h')},
        {"headerWithoutColonThenGarbage", "GET / HTTP/1.1\r\nbroken\r\n\x01\x02\r\n\r\n"},
    };
    for (const auto& [name, bytes] : inputs) {
        TcpClient client(proxy.port());
        client.send(bytes);
        client.shutdownWrite();
        bool ended = false;
        std::string answer = client.readToEnd(&ended);
        EXPECT_TRUE(ended) << name;
        if (!answer.empty()) {
            EXPECT_EQ(answer.rfind("HTTP/1.", 0), 0u) << name << ": " << answer.substr(0, 80);
        }
    }
    // The server still serves.
    TcpClient client(proxy.port());
    client.send(proxyRequest("GET", origin.url()));
    EXPECT_EQ(client.readUntil("\r\n").rfind("HTTP/1.1 200 OK", 0), 0u);
}

// Clock ticks of CPU time that process pid has used.
long cpuTicks(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string skip;
    for (int i = 3; i < 14; ++i) fields >> skip;
    long user = 0, system = 0;
    fields >> user >> system;
    return user + system;
}

// The proxy host with only 80 descriptors, in front of a remote that holds each
// connection until its client has ended, then answers and closes.
class DescriptorLimit : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(waitUntilAccepting(port, std::chrono::seconds(10)))
            << "the proxy host did not listen at reserved port " << port << ": " << readFile(output);
    }

    TempEnv env;
    OriginHttpServer remote{OriginHttpServer::Mode::answerAtEndOfInput};
    const ReservedPort reserved;
    const int port = reserved.port();
    const std::string output = env.path("host.log");
    ChildProcess host{VLX_PROXY_HOST,
                      {std::to_string(port), std::to_string(remote.port()), "user", "pass", "80"},
                      ChildProcess::Options{output, output, false}};
};

TEST_F(DescriptorLimit, RunningOutOfDescriptorsNeitherCrashesNorSpins) {
    // Far more tunnels than descriptors; each accepted one also holds an upstream connection.
    std::vector<std::unique_ptr<TcpClient>> clients;
    for (int i = 0; i < 300; ++i) {
        clients.push_back(std::make_unique<TcpClient>(port, std::chrono::milliseconds(100)));
        clients.back()->send("CONNECT a.test:443 HTTP/1.1\r\n\r\n");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long ticksBefore = cpuTicks(host.pid());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long ticksUsed = cpuTicks(host.pid()) - ticksBefore;
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    EXPECT_LT(ticksUsed, ticksPerSecond / 2) << "busy while out of descriptors";
    EXPECT_TRUE(host.running()) << readFile(output);
    EXPECT_NE(readFile(output).find("Failed to accept a connection: Too many open files"), std::string::npos)
        << readFile(output);

    // Once descriptors are free again it serves as before.
    clients.clear();
    bool served = false;
    for (int attempt = 0; attempt < 30 && !served && host.running(); ++attempt) {
        TcpClient client(port, std::chrono::seconds(2));
        client.send("GET /vlx.pac HTTP/1.1\r\n\r\n");
        served = client.readUntil("\r\n").rfind("HTTP/1.1 200 OK", 0) == 0;
        if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(served);

    // Running out again within the minute, after connections were served, adds no line.
    for (int i = 0; i < 300; ++i) {
        clients.push_back(std::make_unique<TcpClient>(port, std::chrono::milliseconds(100)));
        clients.back()->send("CONNECT a.test:443 HTTP/1.1\r\n\r\n");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    clients.clear();
    host.signal(SIGTERM);
    const int status = host.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << readFile(output);
    const std::string log = readFile(output);
    size_t lines = 0;
    for (size_t at = log.find("Failed to accept"); at != std::string::npos; at = log.find("Failed to accept", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 1u) << log;
}

TEST_F(DescriptorLimit, EachConnectionAtTheLimitIsClosedAtOnceEvenAfterAFlood) {
    // A flood from several threads: while the acceptor sheds connections at the limit, the
    // event loops open remote connections for the ones they were given.
    constexpr int threads = 6;
    constexpr int perThread = 60;
    std::vector<std::vector<std::unique_ptr<TcpClient>>> held(threads);
    std::vector<std::thread> flood;
    for (int t = 0; t < threads; ++t) {
        flood.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                held[t].push_back(std::make_unique<TcpClient>(port, std::chrono::milliseconds(100)));
                held[t].back()->send("CONNECT a.test:443 HTTP/1.1\r\n\r\n");
            }
        });
    }
    for (auto& thread : flood) thread.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Tunnels until one is refused: from then on every descriptor is taken. A tunnel takes
    // two, so a few may still fit after the flood; the remote never answers them.
    bool atLimit = false;
    for (int i = 0; i < 20 && !atLimit; ++i) {
        auto client = std::make_unique<TcpClient>(port, std::chrono::seconds(1));
        client->send("CONNECT a.test:443 HTTP/1.1\r\n\r\n");
        atLimit = client->waitUntilClosed();
        if (!atLimit) held[0].push_back(std::move(client));
    }
    ASSERT_TRUE(atLimit) << "no client got a close at the limit, they were left waiting\n" << readFile(output);

    // Each new client gets a close, not a wait.
    for (int i = 0; i < 10; ++i) {
        TcpClient client(port, std::chrono::seconds(5));
        client.send("CONNECT b.test:443 HTTP/1.1\r\n\r\n");
        EXPECT_TRUE(client.waitUntilClosed()) << "connection " << i << " was left waiting";
    }
    EXPECT_TRUE(host.running()) << readFile(output);
    held.clear();
    host.signal(SIGTERM);
    const int status = host.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << readFile(output);
}

}  // namespace
}  // namespace vlx::test
