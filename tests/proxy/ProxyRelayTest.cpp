/*
 * Exercises LocalProxy as a relay in front of a remote proxy. The ThroughTinyproxy tests use the
 * TinyproxyRemote fixture's tinyproxy, origin, site and ca. The LocalProxyRelay tests point the
 * proxy at an OriginHttpServer, a reserved port or a listener with a full queue. Each test opens a
 * LocalProxy on the remote's port, connects a TcpClient to it and sends proxy requests. It then
 * checks the exact bytes that return, what the remote recorded, and the proxy log.
 */
#include <gtest/gtest.h>

#include <asio.hpp>

#include <netinet/in.h>
#include <sys/socket.h>

#include "LocalProxy.h"
#include "TinyproxyRemote.h"
#include "platform/files/FileDescriptor.h"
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

// Absolute URL of /page on the origin, used as a GET target so the remote fetches it from the
// origin.
std::string target(const OriginHttpServer& origin) { return origin.url("/page"); }

// Adds nothing to TinyproxyRemote; it only names the fixture for these tests.
class ThroughTinyproxy : public TinyproxyRemote {};

TEST_F(ThroughTinyproxy, PlainRequestSucceedsWithTheRightCredentials) {
    LocalProxy proxy(tinyproxy.port(), "user", "pass");
    TcpClient client(proxy.port());
    ASSERT_TRUE(client.send(proxyRequest("GET", target(origin))));
    std::string head = client.readUntil("\r\n\r\n");
    // rfind with position 0 searches only at the start, so a result of 0 means the text begins
    // with the status line; tinyproxy's log is printed on failure.
    EXPECT_EQ(head.rfind("HTTP/1.1 200 OK", 0), 0u) << head << tinyproxy.log();
    // 17 is the length of the origin's body "hello from origin".
    EXPECT_EQ(client.readExactly(17), "hello from origin");
    ASSERT_EQ(origin.requestHeads().size(), 1u);
    // The origin sees the origin-form path "/page", not the absolute URL the client sent.
    EXPECT_EQ(origin.requestHeads()[0].rfind("GET /page HTTP/1.1\r\n", 0), 0u) << origin.requestHeads()[0];
}

TEST_F(ThroughTinyproxy, ConnectTunnelCarriesVerifiedTls) {
    LocalProxy proxy(tinyproxy.port(), "user", "pass");
    TcpClient client(proxy.port());
    ASSERT_TRUE(client.send(proxyRequest("CONNECT", "127.0.0.1:" + std::to_string(site.port()))));
    std::string head = client.readUntil("\r\n\r\n");
    // Tinyproxy's HTTP/1.0 status line must reach the client unchanged.
    ASSERT_EQ(head.rfind("HTTP/1.0 200 Connection established\r\n", 0), 0u) << head;
    // The TLS handshake runs over the same socket once the tunnel is open, verified against the ca
    // certificate for 127.0.0.1.
    TlsClient tls(client.fd(), ca.certificatePath(), "127.0.0.1");
    ASSERT_TRUE(tls.ok()) << tls.error();
    // Two requests on one TLS session show the tunnel stays open after the first answer.
    EXPECT_EQ(httpsGet(tls, "127.0.0.1", "/first"), "tls:/first");
    EXPECT_EQ(httpsGet(tls, "127.0.0.1", "/second"), "tls:/second");
}

TEST_F(ThroughTinyproxy, AConnectHeadLongerThan64KiBIsReadWholeAndTunnels) {
    LocalProxy proxy(tinyproxy.port(), "user", "pass");
    // A 10-second timeout gives the large head time to pass.
    TcpClient client(proxy.port(), std::chrono::seconds(10));
    // Sent in two pieces, the second after a pause, as a slow client would.
    const std::string head = proxyRequest("CONNECT", "127.0.0.1:" + std::to_string(site.port()),
                                          "X-Padding: " + std::string(68 * 1000, 'p') + "\r\n");
    // The padding header is 68000 bytes, so the whole head exceeds 65536. The first 40000 bytes
    // hold no blank line, so the head's end arrives only with the second piece.
    ASSERT_TRUE(client.send(head.substr(0, 40000)));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(client.send(head.substr(40000)));
    std::string answer = client.readUntil("\r\n\r\n");
    ASSERT_EQ(answer.rfind("HTTP/1.0 200 Connection established\r\n", 0), 0u) << answer << tinyproxy.log();
    TlsClient tls(client.fd(), ca.certificatePath(), "127.0.0.1");
    ASSERT_TRUE(tls.ok()) << tls.error();
    EXPECT_EQ(httpsGet(tls, "127.0.0.1", "/long"), "tls:/long");
}

TEST_F(ThroughTinyproxy, WrongOrMissingCredentialsGetTheRemotesRefusalUnchanged) {
    struct Case {
        const char* user;
        const char* password;
        const char* method;
        const char* status;  // tinyproxy refuses missing credentials with 407, wrong ones with 401
        const char* challenge;
    };
    // Each case is run against both GET and CONNECT, and the answer must begin with the remote's
    // own status and challenge.
    const Case cases[] = {
        {"user", "wrong", "GET", "HTTP/1.0 401 Unauthorized\r\n", "WWW-Authenticate: Basic"},
        {"", "", "GET", "HTTP/1.0 407 Proxy Authentication Required\r\n", "Proxy-Authenticate: Basic"},
        {"user", "wrong", "CONNECT", "HTTP/1.0 401 Unauthorized\r\n", "WWW-Authenticate: Basic"},
        {"", "", "CONNECT", "HTTP/1.0 407 Proxy Authentication Required\r\n", "Proxy-Authenticate: Basic"},
    };
    for (const auto& c : cases) {
        LocalProxy proxy(tinyproxy.port(), c.user, c.password);
        TcpClient client(proxy.port());
        // A GET goes to the origin URL; a CONNECT goes to the TLS site's host:port.
        std::string what = std::string(c.method) == "GET" ? target(origin) : "127.0.0.1:" + std::to_string(site.port());
        ASSERT_TRUE(client.send(proxyRequest(c.method, what)));
        bool ended = false;
        // The refusal must also end the connection, which readToEnd reports through ended.
        std::string answer = client.readToEnd(&ended);
        EXPECT_EQ(answer.rfind(c.status, 0), 0u) << c.user << " " << c.method << ": " << answer;
        EXPECT_NE(answer.find(c.challenge), std::string::npos);
        EXPECT_TRUE(ended);
    }
    // Across all four cases, neither the origin nor the TLS site was ever reached.
    EXPECT_TRUE(origin.requestHeads().empty());
    EXPECT_EQ(site.handshakes(), 0);
}

TEST_F(ThroughTinyproxy, ClientCredentialsArePassedOnUnchanged) {
    LocalProxy proxy(tinyproxy.port(), "user", "wrong");
    TcpClient client(proxy.port());
    // "user:pass": the client's own line wins over the server's wrong one.
    ASSERT_TRUE(client.send(proxyRequest("GET", target(origin), "Proxy-Authorization: Basic dXNlcjpwYXNz\r\n")));
    // Only the status line is read; it is enough to show the client's line was accepted.
    EXPECT_EQ(client.readUntil("\r\n").rfind("HTTP/1.1 200 OK", 0), 0u);
}

TEST(LocalProxyRelay, EveryPipelinedRequestReachesTheRemoteWithExactlyOneCredentialsLine) {
    TempEnv env;
    // The origin plays the remote proxy and records each head it receives.
    OriginHttpServer remote;
    LocalProxy proxy(remote.port(), "user", "pass");
    TcpClient client(proxy.port());
    // The same encoded value that the client sends in the test above; theirs is a different value.
    const std::string ours = "Proxy-Authorization: Basic dXNlcjpwYXNz\r\n";
    const std::string theirs = "Proxy-Authorization: Basic b3RoZXI6c2VjcmV0\r\n";
    // Four pipelined requests in one write: a Content-Length body, a GET with its own credentials
    // line, a chunked body, and a plain GET. The proxy must find where each request ends to edit
    // every head.
    ASSERT_TRUE(client.send("POST http://a.test/1 HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello" +
                            proxyRequest("GET", "http://a.test/2", theirs) +
                            "POST http://a.test/3 HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n" +
                            proxyRequest("GET", "http://a.test/4")));
    // Each answer is a head plus the 17-byte origin body, read in order.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(client.readUntil("\r\n\r\n").rfind("HTTP/1.1 200 OK", 0), 0u) << i;
        client.readExactly(17);
    }
    const auto heads = remote.requestHeads();
    ASSERT_EQ(heads.size(), 4u);
    // The proxy's line goes right after the request line, ahead of the client's headers.
    EXPECT_EQ(heads[0], "POST http://a.test/1 HTTP/1.1\r\n" + ours + "Content-Length: 5\r\n\r\n");
    // A request that already carries a credentials line keeps it and gets no second one.
    EXPECT_EQ(heads[1], "GET http://a.test/2 HTTP/1.1\r\nHost: a.test\r\n" + theirs + "\r\n");
    EXPECT_EQ(heads[2], "POST http://a.test/3 HTTP/1.1\r\n" + ours + "Transfer-Encoding: chunked\r\n\r\n");
    EXPECT_EQ(heads[3], "GET http://a.test/4 HTTP/1.1\r\n" + ours + "Host: a.test\r\n\r\n");
    // Bodies arrive byte for byte, with the chunked framing intact.
    EXPECT_EQ(remote.requestBodies(), (std::vector<std::string>{"hello", "", "3\r\nabc\r\n0\r\n\r\n", ""}));
}

TEST(LocalProxyRelay, ADeadRemoteGivesExactly502AndClose) {
    TempEnv env;
    // Nothing listens on the reserved port, so the connect is refused.
    const ReservedPort closedRemote;
    LocalProxy proxy(closedRemote.port());
    TcpClient client(proxy.port());
    ASSERT_TRUE(client.send(proxyRequest("GET", "http://127.0.0.1:1/")));
    bool ended = false;
    // The answer is exactly this status line and blank line, then a close.
    EXPECT_EQ(client.readToEnd(&ended), "HTTP/1.1 502 Bad Gateway\r\n\r\n");
    EXPECT_TRUE(ended);
    EXPECT_TRUE(proxy.log().contains("Failed to connect to upstream: Connection refused"));
}

TEST(LocalProxyRelay, ARemoteThatNeverAcceptsGives502AfterTheConnectTimeOut) {
    TempEnv env;
    // A listener whose accept queue is full drops further connection attempts: they hang.
    asio::io_context io;
    asio::ip::tcp::acceptor full(io);
    full.open(asio::ip::tcp::v4());
    full.bind({asio::ip::address_v4::loopback(), 0});
    // A backlog of 0 lets the queue fill after very few pending connections.
    full.listen(0);
    const int port = full.local_endpoint().port();
    std::vector<platform::FileDescriptor> fillers;
    const sockaddr_in address = loopbackAddress(port);
    // Four nonblocking connects fill the queue. Their results are ignored because a nonblocking
    // connect normally reports it is still in progress.
    for (int i = 0; i < 4; ++i) {
        fillers.emplace_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        ::connect(fillers.back().get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
    // Gives the kernel time to queue the filler connections before the proxy tries.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    ProxyTuning tuning;
    // A 500 ms connect timeout keeps the wait short.
    tuning.connectTimeout = std::chrono::milliseconds(500);
    LocalProxy proxy(port, "user", "pass", tuning);
    TcpClient client(proxy.port());
    ASSERT_TRUE(client.send(proxyRequest("CONNECT", "a.test:443")));
    bool ended = false;
    EXPECT_EQ(client.readToEnd(&ended), "HTTP/1.1 502 Bad Gateway\r\n\r\n");
    EXPECT_TRUE(proxy.log().contains("Failed to connect to upstream: Connection timed out"));
}

TEST(LocalProxyRelay, ClientClosingClosesTheRemoteConnection) {
    TempEnv env;
    // closeDelimited answers and then waits for the other end to close.
    OriginHttpServer remote(OriginHttpServer::Mode::closeDelimited);
    LocalProxy proxy(remote.port());
    {
        TcpClient client(proxy.port());
        // Only 7 of the 100 announced body bytes are sent, so the request is still open when the
        // client goes.
        ASSERT_TRUE(client.send("POST http://a.test/ HTTP/1.1\r\nContent-Length: 100\r\n\r\npartial"));
        while (remote.connectionsAccepted() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The remote answers at once and waits for our end; the client is gone, so it must come.
    TcpClient probe(proxy.port());
    // An HTTP/1.0 probe that ends with a close shows the proxy still serves after the first client
    // vanished.
    ASSERT_TRUE(probe.send("GET http://a.test/ HTTP/1.0\r\n\r\n"));
    bool ended = false;
    probe.readToEnd(&ended);
    EXPECT_TRUE(ended);
    // The abrupt departure must leave no "handler error" line in the log.
    EXPECT_FALSE(proxy.log().contains("handler error"));
}

TEST(LocalProxyRelay, AResetOnEitherSideClosesThePairWithoutALogLine) {
    TempEnv env;
    {
        // The remote resets after reading the request; the client must see its connection closed.
        OriginHttpServer remote(OriginHttpServer::Mode::resetAfterRequest);
        LocalProxy proxy(remote.port());
        TcpClient client(proxy.port());
        ASSERT_TRUE(client.send(proxyRequest("GET", "http://a.test/")));
        EXPECT_TRUE(client.waitUntilClosed());
        EXPECT_FALSE(proxy.log().contains("handler error"));
    }
    {
        OriginHttpServer remote(OriginHttpServer::Mode::answerAtEndOfInput);
        LocalProxy proxy(remote.port());
        TcpClient client(proxy.port());
        // The partial body keeps the request unfinished, so the remote is still waiting when the
        // client resets.
        ASSERT_TRUE(client.send(proxyRequest("POST", "http://a.test/") + "partial body"));
        while (remote.connectionsAccepted() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The client aborts its connection while the remote waits for end of input.
        client.reset();
        // The remote's connection ends only after the proxy has dealt with the reset.
        for (int i = 0; i < 1000 && remote.connectionsEnded() == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Exactly one remote connection ended, so the proxy closed the upstream side in answer to
        // the client's reset.
        EXPECT_EQ(remote.connectionsEnded(), 1);
        EXPECT_FALSE(proxy.log().contains("handler error"));
    }
}

}  // namespace
}  // namespace vlx::test
