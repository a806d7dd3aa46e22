/*
 * Drives a LocalProxy that forwards to a real squid requiring Basic credentials, with a plain
 * origin server behind squid. Each test writes raw HTTP to the local proxy through a TcpClient and
 * checks the status lines that come back. It then checks what squid logged and what the origin
 * received, which shows whether a request passed through or never left the local proxy. The cases
 * cover keep-alive reuse, pipelining with length and chunked bodies, a client's own credentials, a
 * CONNECT tunnel after plain requests, half-closed clients and malformed framing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "LocalProxy.h"
#include "support/OriginHttpServer.h"
#include "support/SquidProcess.h"
#include "support/TcpClient.h"
#include "support/TempEnv.h"
#include "support/TestCertificateAuthority.h"
#include "support/TlsClient.h"
#include "support/TlsTestServer.h"

namespace vlx::test {
namespace {

// A real squid that checks Basic credentials on every request as the remote proxy, with
// an origin behind it. "other" is a second account for a client's own credentials.
class ThroughSquid : public ::testing::Test {
protected:
    TempEnv env;
    SquidProcess squid{{{"user", "pass"}, {"other", "secret"}}};
    OriginHttpServer origin;
    // Declared after squid because members are built in declaration order and the proxy takes
    // squid's port; it is given the "user" account, which squid accepts.
    LocalProxy proxy{squid.port(), "user", "pass"};
};

TEST_F(ThroughSquid, ThreeRequestsOnOneConnectionAllSucceed) {
    TcpClient client(proxy.port());
    for (int i = 0; i < 3; ++i) {
        // Each answer is read before the next request is sent, so this checks that the connection
        // is kept and reused, not pipelining.
        ASSERT_TRUE(client.send(proxyRequest("GET", origin.url("/" + std::to_string(i)))));
        EXPECT_EQ(statusLine(client.readAnswer()), "HTTP/1.1 200 OK") << i << squid.accessLog();
    }
    // Exactly three heads: each request reached the origin once.
    EXPECT_EQ(origin.requestHeads().size(), 3u);
}

TEST_F(ThroughSquid, PipelinedRequestsWithBodiesAllSucceed) {
    TcpClient client(proxy.port());
    const std::string host = "Host: 127.0.0.1\r\n";
    // A body that looks like a request must stay a body.
    const std::string lengthBody = "GET /inside HTTP/1.1\r\n\r\n";
    // Two chunks of 5 and 6 bytes, the first with a chunk extension, then a trailer field after
    // the last chunk.
    const std::string chunkedBody = "5;ext=1\r\nhello\r\n6\r\n world\r\n0\r\nX-Trailer: t\r\n\r\n";
    // All three requests go in one write; the first declares Content-Length 24, the byte count of
    // lengthBody, so its request-like body has to be forwarded as body and not parsed as a fourth
    // request.
    ASSERT_TRUE(client.send("POST " + origin.url("/length") + " HTTP/1.1\r\n" + host +
                            "Content-Length: " + std::to_string(lengthBody.size()) + "\r\n\r\n" + lengthBody + "POST " +
                            origin.url("/chunked") + " HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n" +
                            chunkedBody + proxyRequest("GET", origin.url("/last"))));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(statusLine(client.readAnswer()), "HTTP/1.1 200 OK") << i << squid.accessLog();
    const auto bodies = origin.requestBodies();
    ASSERT_EQ(bodies.size(), 3u);
    EXPECT_EQ(bodies[0], lengthBody);
    // Only the two chunk payloads are looked for, not an exact body.
    EXPECT_NE(bodies[1].find("hello"), std::string::npos) << bodies[1];
    EXPECT_NE(bodies[1].find(" world"), std::string::npos) << bodies[1];
    // No log line contains "/407", squid's form for a 407 status, so every forwarded request,
    // pipelined or not, carried credentials squid accepted.
    EXPECT_EQ(squid.accessLog().find("/407"), std::string::npos) << squid.accessLog();
}

TEST_F(ThroughSquid, AClientsOwnCredentialsReachSquidInsteadOfOurs) {
    TcpClient client(proxy.port());
    // "other:secret", on the first of two requests only.
    const std::string own = "Proxy-Authorization: Basic b3RoZXI6c2VjcmV0\r\n";
    // The header goes as the third argument to proxyRequest, for this request alone.
    ASSERT_TRUE(client.send(proxyRequest("GET", origin.url("/own"), own)));
    EXPECT_EQ(statusLine(client.readAnswer()), "HTTP/1.1 200 OK");
    ASSERT_TRUE(client.send(proxyRequest("GET", origin.url("/ours"))));
    EXPECT_EQ(statusLine(client.readAnswer()), "HTTP/1.1 200 OK");
    // Waits until squid has written both log lines, which may come after the answers.
    const auto lines = squid.waitForAccessLines(2);
    ASSERT_EQ(lines.size(), 2u) << "[" << squid.accessLog() << "]";
    // Squid logs the user name after the URL: the first request must be logged under the client's
    // account, the second, sent without the header, under the proxy's.
    EXPECT_NE(lines[0].find("/own other "), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("/ours user "), std::string::npos) << lines[1];
}

TEST_F(ThroughSquid, ATunnelAfterPlainRequestsOnTheSameConnectionWorks) {
    TestCertificateAuthority ca;
    TlsTestServer site{ca.issue("localhost")};
    TcpClient client(proxy.port());
    ASSERT_TRUE(client.send(proxyRequest("GET", origin.url("/before"))));
    EXPECT_EQ(statusLine(client.readAnswer()), "HTTP/1.1 200 OK");
    // CONNECT on the connection already used for a GET; after a 200 the same socket carries raw
    // bytes to the TLS site.
    ASSERT_TRUE(client.send(proxyRequest("CONNECT", "127.0.0.1:" + std::to_string(site.port()))));
    const std::string head = client.readUntil("\r\n\r\n");
    // A prefix test: rfind at position 0 can only match at the start, and the reason phrase after
    // the code is not checked.
    ASSERT_EQ(head.rfind("HTTP/1.1 200 ", 0), 0u) << head << squid.accessLog();
    // TLS runs over the tunnelled socket's descriptor and trusts the test CA; the site is expected
    // to answer with "tls:" followed by the path.
    TlsClient tls(client.fd(), ca.certificatePath(), "127.0.0.1");
    ASSERT_TRUE(tls.ok()) << tls.error();
    EXPECT_EQ(httpsGet(tls, "127.0.0.1", "/inside"), "tls:/inside");
}

// A client that ends its output after its requests (a shell tool, an HTTP/1.0 client)
// gets every answer, then the end: squid drops the answers it owes a peer that has ended
// its output, so the end may reach squid only after the last of them. A body the client
// cuts short ends the pair as a broken body does.
TEST_F(ThroughSquid, AClientThatEndsItsOutputAfterItsRequestsGetsEveryAnswerThenTheEnd) {
    const std::string body = "name=value&other=1";
    // The declared Content-Length and the bytes sent are separate arguments, so a case can declare
    // more than it sends.
    const auto post = [&](const std::string& path, const std::string& length, const std::string& sent) {
        return "POST " + origin.url(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + length + "\r\n\r\n" +
               sent;
    };
    const auto get = [&](const std::string& path) { return proxyRequest("GET", origin.url(path)); };
    struct Case {
        const char* name;
        std::string requests;
        std::vector<std::string> statuses;
    };
    // endInTheMiddleOfABody declares 100 bytes but sends only the 18 of body, so after the GET's
    // 200 the cut body must give a 400.
    const Case cases[] = {
        {"oneGet", get("/one"), {"HTTP/1.1 200 OK"}},
        {"threePipelinedGets",
         get("/a") + get("/b") + get("/c"),
         {"HTTP/1.1 200 OK", "HTTP/1.1 200 OK", "HTTP/1.1 200 OK"}},
        {"postWithItsBody", post("/post", std::to_string(body.size()), body), {"HTTP/1.1 200 OK"}},
        {"endInTheMiddleOfABody",
         get("/before") + post("/cut", "100", body),
         {"HTTP/1.1 200 OK", "HTTP/1.1 400 Bad Request"}},
    };
    for (const auto& c : cases) {
        TcpClient client(proxy.port());
        ASSERT_TRUE(client.send(c.requests)) << c.name;
        // Half-close: the client's output ends while it can still read.
        client.shutdownWrite();
        for (const auto& status : c.statuses) {
            EXPECT_EQ(statusLine(client.readAnswer()), status) << c.name << squid.accessLog();
        }
        bool ended = false;
        // After the expected answers nothing more arrives and the connection ends, so no answer
        // was added or lost.
        EXPECT_EQ(client.readToEnd(&ended), "") << c.name;
        EXPECT_TRUE(ended) << c.name;
    }
    const auto bodies = origin.requestBodies();
    // The body from postWithItsBody reached the origin whole.
    EXPECT_NE(std::find(bodies.begin(), bodies.end(), body), bodies.end());
}

TEST_F(ThroughSquid, SmugglingFormsGet400AndNothingReachesSquid) {
    const std::string start = "POST " + origin.url("/smuggle") + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    const std::string smuggled = "GET " + origin.url("/smuggled") + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    // Each form frames the POST body ambiguously or invalidly and is followed by smuggled, so a
    // proxy that misread the framing would forward smuggled as a request of its own.
    // lengthOverflows does not fit in 64 bits, and chunkSizeOverflows has 17 hex digits, one more
    // than 64 bits hold.
    const std::vector<std::pair<const char*, std::string>> forms = {
        {"lengthWithChunked", "Content-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"},
        {"chunkedWithLength", "Transfer-Encoding: chunked\r\nContent-Length: 4\r\n\r\n0\r\n\r\n"},
        {"twoLengths", "Content-Length: 0\r\nContent-Length: 44\r\n\r\n"},
        {"lengthNotDecimal", "Content-Length: 1e2\r\n\r\n"},
        {"lengthOverflows", "Content-Length: 18446744073709551616\r\n\r\n"},
        {"chunkSizeNotHex", "Transfer-Encoding: chunked\r\n\r\n0x0\r\n\r\n"},
        {"chunkSizeOverflows", "Transfer-Encoding: chunked\r\n\r\n10000000000000000\r\n\r\n"},
        {"chunkedNotLast", "Transfer-Encoding: chunked, gzip\r\n\r\n0\r\n\r\n"},
    };
    for (const auto& [name, rest] : forms) {
        TcpClient client(proxy.port());
        ASSERT_TRUE(client.send(start + rest + smuggled));
        bool ended = false;
        // The whole reply is a bare 400 head followed by the close, so nothing from squid or the
        // origin came back.
        EXPECT_EQ(client.readToEnd(&ended), "HTTP/1.1 400 Bad Request\r\n\r\n") << name;
        EXPECT_TRUE(ended) << name;
    }
    // A good request afterwards is the only one squid and the origin ever see.
    TcpClient client(proxy.port());
    ASSERT_TRUE(client.send(proxyRequest("GET", origin.url("/after"))));
    EXPECT_EQ(statusLine(client.readAnswer()), "HTTP/1.1 200 OK");
    // Squid and the origin are shared by every iteration of this test, so a single log line and a
    // single head prove that none of the eight forms was forwarded.
    const auto lines = squid.waitForAccessLines(1);
    ASSERT_EQ(lines.size(), 1u) << squid.accessLog();
    EXPECT_NE(lines[0].find("/after"), std::string::npos) << lines[0];
    ASSERT_EQ(origin.requestHeads().size(), 1u);
}

}  // namespace
}  // namespace vlx::test
