/*
 * Exercises the servers that integration tests talk to: an origin HTTP server in three answering
 * modes, driven by a plain TCP client, and a TLS server whose certificate comes from a test
 * certificate authority. Each test starts a server on its own port and talks to it. It checks the
 * bytes that come back and what the server recorded, such as the request heads or the handshake
 * count.
 */
#include <gtest/gtest.h>

#include "support/OriginHttpServer.h"
#include "support/TcpClient.h"
#include "support/TempEnv.h"
#include "support/TlsClient.h"
#include "support/TlsTestServer.h"

namespace vlx::test {
namespace {

TEST(OriginHttpServer, AnswersKeepAliveRequestsAndRecordsTheirHeads) {
    OriginHttpServer origin(OriginHttpServer::Mode::keepAlive, "abc");
    TcpClient client(origin.port());
    // Two requests on the same connection show that keep-alive leaves the socket open; both heads
    // are recorded, in order.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(client.send("GET /x HTTP/1.1\r\nHost: h\r\n\r\n"));
        // The head must begin with the status line, and the body is then read as exactly its three
        // bytes.
        EXPECT_EQ(client.readUntil("\r\n\r\n").rfind("HTTP/1.1 200 OK", 0), 0u);
        EXPECT_EQ(client.readExactly(3), "abc");
    }
    ASSERT_EQ(origin.requestHeads().size(), 2u);
    EXPECT_EQ(origin.requestHeads()[1], "GET /x HTTP/1.1\r\nHost: h\r\n\r\n");
}

TEST(OriginHttpServer, CloseDelimitedAnswerEndsWithHalfClose) {
    OriginHttpServer origin(OriginHttpServer::Mode::closeDelimited, "body");
    TcpClient client(origin.port());
    ASSERT_TRUE(client.send("GET / HTTP/1.0\r\n\r\n"));
    bool ended = false;
    // ended is set when the server closes its side, which is the only end marker a close-delimited
    // body has.
    std::string answer = client.readToEnd(&ended);
    EXPECT_TRUE(ended);
    EXPECT_EQ(answer, "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nbody");
}

TEST(OriginHttpServer, AnswersAtEndOfInput) {
    OriginHttpServer origin(OriginHttpServer::Mode::answerAtEndOfInput);
    TcpClient client(origin.port());
    ASSERT_TRUE(client.send(std::string(100000, 'x')));
    // The server answers only after this half-close; its reply counts all 100000 bytes it read.
    client.shutdownWrite();
    EXPECT_EQ(client.readToEnd(), "HTTP/1.0 200 OK\r\n\r\nreceived 100000 bytes");
}

TEST(TlsTestServer, ServesHttpsWithACertificateFromTheTestCa) {
    TempEnv env;
    TestCertificateAuthority ca;
    TlsTestServer server(ca.issue("localhost"));
    TcpClient socket(server.port());
    TlsClient tls(socket.fd(), ca.certificatePath(), "127.0.0.1");
    ASSERT_TRUE(tls.ok()) << tls.error();
    EXPECT_EQ(httpsGet(tls, "127.0.0.1", "/hello"), "tls:/hello");
    // Exactly one handshake shows that the single client connection was the only one the server
    // completed.
    EXPECT_EQ(server.handshakes(), 1);
}

TEST(TlsTestServer, IsRefusedByAClientThatTrustsAnotherCa) {
    TempEnv env;
    TestCertificateAuthority ca;
    TestCertificateAuthority stranger;
    TlsTestServer server(ca.issue("localhost"));
    TcpClient socket(server.port());
    TlsClient tls(socket.fd(), stranger.certificatePath(), "127.0.0.1");
    // The handshake must fail when the client trusts only an unrelated CA's certificate.
    EXPECT_FALSE(tls.ok());
}

}  // namespace
}  // namespace vlx::test
