#include <gtest/gtest.h>

#include <string>

#include "LocalProxy.h"
#include "support/OriginHttpServer.h"
#include "support/TcpClient.h"
#include "support/TempEnv.h"
#include "support/TinyproxyProcess.h"

namespace vlx::test {
namespace {

// Answers as origins send them and browsers take them, through a real tinyproxy (which
// passes them on as they come) as the remote: chunked beside Content-Length reaches the
// client as chunked, without the length; one length given twice is that length. Lengths
// that differ stay a 502.
class PeerAnswerForms : public ::testing::Test {
protected:
    TempEnv env;
    TinyproxyProcess tinyproxy{"user", "pass"};
    LocalProxy proxy{tinyproxy.port(), "user", "pass"};

    // Two GETs on one connection to an origin that answers each with answer.
    std::string fetchTwice(const std::string& answer) {
        OriginHttpServer origin(OriginHttpServer::Mode::rawAnswer, answer);
        TcpClient client(proxy.port());
        std::string received;
        for (int i = 0; i < 2; ++i) {
            if (!client.send(proxyRequest("GET", origin.url("/" + std::to_string(i))))) return received;
            received += client.readUntil("0\r\n\r\n");
        }
        return received;
    }
};

TEST_F(PeerAnswerForms, ChunkedBesideALengthArrivesChunkedWithoutTheLength) {
    const std::string body = "5\r\nhello\r\n0\r\n\r\n";
    for (const std::string lengths : {"Content-Length: 5\r\n", "Content-Length: 5, 5\r\nContent-Length: 5\r\n"}) {
        const std::string answer =
            "HTTP/1.1 200 OK\r\n" + lengths + "Transfer-Encoding: chunked\r\nX-Origin: 1\r\n\r\n" + body;
        const std::string received = fetchTwice(answer);
        EXPECT_EQ(received.find("Content-Length"), std::string::npos) << received << tinyproxy.log();
        // Both answers arrive whole, each as chunked, in order.
        const size_t first = received.find("HTTP/1.");
        const size_t second = received.find("HTTP/1.", first + 1);
        ASSERT_NE(second, std::string::npos) << received << tinyproxy.log();
        for (const size_t at : {first, second}) {
            const std::string one = received.substr(at, (at == first ? second : received.size()) - at);
            EXPECT_EQ(statusLine(one), received.substr(at, received.find("\r\n", at) - at));
            EXPECT_NE(one.find("Transfer-Encoding: chunked\r\n"), std::string::npos) << one;
            EXPECT_TRUE(one.ends_with("\r\n\r\n" + body)) << one;
        }
    }
}

TEST_F(PeerAnswerForms, ALengthListOfOneValueIsThatLength) {
    OriginHttpServer origin(OriginHttpServer::Mode::rawAnswer, "HTTP/1.1 200 OK\r\nContent-Length: 5, 5\r\n\r\nhello");
    // (tinyproxy itself closes the connection after such an answer.)
    TcpClient client(proxy.port());
    ASSERT_TRUE(client.send(proxyRequest("GET", origin.url("/"))));
    const std::string head = client.readUntil("\r\n\r\n");
    EXPECT_EQ(statusLine(head), "HTTP/1.1 200 OK") << head << tinyproxy.log();
    EXPECT_EQ(client.readExactly(5), "hello");
}

TEST_F(PeerAnswerForms, LengthsThatDifferStayA502) {
    OriginHttpServer origin(OriginHttpServer::Mode::rawAnswer, "HTTP/1.1 200 OK\r\nContent-Length: 5, 6\r\n\r\nhello!");
    TcpClient client(proxy.port());
    ASSERT_TRUE(client.send(proxyRequest("GET", origin.url("/"))));
    bool ended = false;
    EXPECT_EQ(client.readToEnd(&ended), "HTTP/1.1 502 Bad Gateway\r\n\r\n") << tinyproxy.log();
    EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace vlx::test
