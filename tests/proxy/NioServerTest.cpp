/*
 * Tests of NioServer's start and stop, its log lines and its Proxy-Authorization header, against
 * local helper servers that stand in for the remote proxy. Each test makes its own
 * RecordingLogger, either directly or through LocalProxy, so it can check log lines exactly. Ports
 * come from ReservedPort, or from an acceptor that keeps a port occupied, so the tests do not
 * clash over addresses. Most tests also create a TempEnv before the server starts.
 */
#include <gtest/gtest.h>

#include <optional>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "LocalProxy.h"
#include "doubles/RecordingLogger.h"
#include "platform/files/FileDescriptor.h"
#include "proxy/NioServer.h"
#include "support/OriginHttpServer.h"
#include "support/ReservedPort.h"
#include "support/TcpClient.h"
#include "support/TcpPorts.h"
#include "support/TempEnv.h"

namespace vlx::test {
namespace {

// Connects to address:port; true when something accepts.
bool accepts(const char* address, int port) { return test::accepts(test::ipv4Address(address, port)); }

// The log must hold exactly these three lines in this order, so any extra line logged on start or
// stop fails the test.
TEST(NioServer, RunningFollowsTheLifecycleAndEachStepLogs) {
    TempEnv env;
    auto logger = std::make_shared<RecordingLogger>();
    NioServer server(logger);
    EXPECT_FALSE(server.running());
    const ReservedPort reserved;
    const ReservedPort closedRemote;
    const int port = reserved.port();
    // Nothing listens on closedRemote's port, yet start succeeds and the listener accepts.
    server.start(port, "127.0.0.1", closedRemote.port(), "user", "pass");
    EXPECT_TRUE(server.running());
    EXPECT_TRUE(accepts("127.0.0.1", port));
    server.stop();
    EXPECT_FALSE(server.running());
    // After stop, the listening socket is closed, so a new connection is refused.
    EXPECT_FALSE(accepts("127.0.0.1", port));
    EXPECT_EQ(logger->messages(),
              (std::vector<std::string>{"Starting vantrel local server on port " + std::to_string(port),
                                        "✓ vantrel local server ready on port " + std::to_string(port),
                                        "local server stopped"}));
}

TEST(NioServer, ListensOnEveryIPv4AddressNotOnlyLoopbackOne) {
    TempEnv env;
    const ReservedPort closedRemote;
    LocalProxy proxy(closedRemote.port());
    // 127.0.0.2 reaches only a socket bound to all interfaces, not one bound to 127.0.0.1.
    EXPECT_TRUE(accepts("127.0.0.2", proxy.port()));
}

TEST(NioServer, APortInUseMakesStartThrowAndLog) {
    TempEnv env;
    asio::io_context io;
    // Binding to port 0 lets the kernel pick a free loopback port, and the acceptor keeps it taken
    // for the whole test.
    asio::ip::tcp::acceptor occupant(io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    const int port = occupant.local_endpoint().port();

    auto logger = std::make_shared<RecordingLogger>();
    NioServer server(logger);
    try {
        server.start(port, "127.0.0.1", 8080, "user", "pass");
        FAIL() << "start did not throw";
    } catch (const VlxException& e) {
        // The exception carries the system's text for the failed bind, and the log line below
        // repeats that same text.
        EXPECT_EQ(e.error().localizedDescription(), "Address already in use");
    }
    EXPECT_FALSE(server.running());
    EXPECT_TRUE(logger->contains("✗ Failed to start local server: Address already in use"));
    // Stop after a failed start still logs that the server stopped, just as stop does with no
    // start at all.
    server.stop();
    EXPECT_EQ(logger->messages().back(), "local server stopped");
}

TEST(NioServer, RefusesPortsOutsideTheValidRange) {
    TempEnv env;
    struct Case {
        int port;
        int serverPort;
        const char* logged;
    };
    // Each case makes either the listening port or the remote port invalid; with 40440 and 0, the
    // logged port is 0, the remote one.
    const Case cases[] = {
        {0, 8080, "Invalid port 0"},           {-1, 8080, "Invalid port -1"}, {65536, 8080, "Invalid port 65536"},
        {105976, 8080, "Invalid port 105976"}, {40440, 0, "Invalid port 0"},  {40440, 70000, "Invalid port 70000"},
    };
    for (const auto& c : cases) {
        auto logger = std::make_shared<RecordingLogger>();
        NioServer server(logger);
        EXPECT_THROW(server.start(c.port, "127.0.0.1", c.serverPort, "u", "p"), VlxException) << c.port;
        EXPECT_FALSE(server.running());
        EXPECT_TRUE(logger->contains(std::string("✗ Failed to start local server: ") + c.logged)) << c.logged;
    }
}

TEST(NioServer, StopWithoutStartLogsOnlyThatItStopped) {
    auto logger = std::make_shared<RecordingLogger>();
    NioServer server(logger);
    server.stop();
    EXPECT_EQ(logger->messages(), std::vector<std::string>{"local server stopped"});
}

TEST(NioServer, DestroyingARunningServerStopsIt) {
    TempEnv env;
    auto logger = std::make_shared<RecordingLogger>();
    const ReservedPort reserved;
    const int port = reserved.port();
    OriginHttpServer remote(OriginHttpServer::Mode::silent);
    // The client is held outside the inner scope so that it outlives the server and can see its
    // connection close.
    std::optional<TcpClient> client;
    {
        NioServer server(logger);
        server.start(port, "127.0.0.1", remote.port(), "user", "pass");
        // A connection pair in the middle of its life when the server goes.
        client.emplace(port);
        // The silent remote accepts but never answers, so the connection pair is still mid-request
        // when the server is destroyed.
        client->send("CONNECT a.test:443 HTTP/1.1\r\n\r\n");
        while (remote.connectionsAccepted() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Leaving the scope destroyed the running server, so the client's connection must end and the
    // port must stop accepting.
    EXPECT_TRUE(client->waitUntilClosed());
    EXPECT_FALSE(accepts("127.0.0.1", port));
    EXPECT_EQ(logger->messages().back(), "local server stopped");
}

TEST(NioServer, CredentialsLineFollowsTheUserName) {
    TempEnv env;
    struct Case {
        const char* user;
        const char* password;
        const char* expectedLine;  // empty: no line
    };
    // An empty user gives no header even when a password is set, while an empty password still
    // gives one; a colon and non-ASCII characters still give a single header line.
    const Case cases[] = {
        {"user", "pass", "Proxy-Authorization: Basic dXNlcjpwYXNz\r\n"},
        {"user", "", "Proxy-Authorization: Basic dXNlcjo=\r\n"},
        {"", "ignored", ""},
        {"üser", "pä:ss", "Proxy-Authorization: Basic w7xzZXI6cMOkOnNz\r\n"},
    };
    for (const auto& c : cases) {
        OriginHttpServer remote;
        LocalProxy proxy(remote.port(), c.user, c.password);
        TcpClient client(proxy.port());
        client.send("GET http://a.test/ HTTP/1.1\r\nHost: a.test\r\n\r\n");
        client.readUntil("hello from origin");
        ASSERT_EQ(remote.requestHeads().size(), 1u);
        // The credentials line goes right after the request line and before the client's own
        // headers.
        EXPECT_EQ(remote.requestHeads()[0],
                  std::string("GET http://a.test/ HTTP/1.1\r\n") + c.expectedLine + "Host: a.test\r\n\r\n")
            << c.user;
    }
}

}  // namespace
}  // namespace vlx::test
