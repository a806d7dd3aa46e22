#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LocalProxy.h"
#include "TinyproxyRemote.h"
#include "support/OriginHttpServer.h"
#include "support/TcpClient.h"
#include "support/TempEnv.h"

namespace vlx::test {
namespace {

const std::string badRequest = "HTTP/1.1 400 Bad Request\r\n\r\n";
const std::string notAllowed = "HTTP/1.1 405 Method Not Allowed\r\n\r\n";

struct Refused {
    const char* name;
    std::string request;
    std::string answer;  // the relay's own
};

// Requests that would hand the account on, or that a remote could frame otherwise.
const std::vector<Refused> refusedRequests = {
    {"connectAbsoluteForm", "CONNECT http://127.0.0.1:9/ HTTP/1.1\r\nHost: 127.0.0.1:9\r\n\r\n", badRequest},
    {"connectWithoutPort", "CONNECT 127.0.0.1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", badRequest},
    {"connectWithPath", "CONNECT 127.0.0.1:9/x HTTP/1.1\r\n\r\n", badRequest},
    {"connectWithUser", "CONNECT user@127.0.0.1:9 HTTP/1.1\r\n\r\n", badRequest},
    {"trace", "TRACE http://127.0.0.1:9/ HTTP/1.1\r\nMax-Forwards: 0\r\n\r\n", notAllowed},
    {"transferCodingOn10", "POST http://127.0.0.1:9/ HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
     badRequest},
    {"bareLineFeedChunkLine", "POST http://127.0.0.1:9/ HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\nhello\r\n0\r\n\r\n",
     badRequest},
    {"nulInField", std::string("GET http://127.0.0.1:9/ HTTP/1.1\r\nX: a\0b\r\n\r\n", 44), badRequest},
    {"bareCarriageReturnInField", "GET http://127.0.0.1:9/ HTTP/1.1\r\nX: a\rb\r\n\r\n", badRequest},
};

// The refusal comes from the relay, after the answer owed before it, and nothing of the
// refused request reaches the remote (here an origin in the remote's place that answers
// every head it gets).
TEST(HandOverRefusal, TheRelayAnswersAndNothingOfTheRequestReachesTheRemote) {
    TempEnv env;
    OriginHttpServer remote;
    LocalProxy proxy(remote.port());
    for (const auto& r : refusedRequests) {
        for (const bool first : {true, false}) {
            TcpClient client(proxy.port());
            const std::string before = first ? "" : proxyRequest("GET", "http://127.0.0.1:9/before");
            ASSERT_TRUE(client.send(before + r.request)) << r.name;
            if (!first) {
                EXPECT_EQ(statusLine(client.readAnswer()), "HTTP/1.1 200 OK") << r.name;
            }
            bool ended = false;
            EXPECT_EQ(client.readToEnd(&ended), r.answer) << r.name;
            EXPECT_TRUE(ended) << r.name;
        }
    }
    // Only the GETs before the refusals ever reached the remote.
    const auto heads = remote.requestHeads();
    EXPECT_EQ(heads.size(), refusedRequests.size());
    for (const auto& head : heads) EXPECT_EQ(head.rfind("GET http://127.0.0.1:9/before ", 0), 0u) << head;
}

// With tinyproxy as the remote, a CONNECT in absolute form would be read as a plain
// request for the target; the relay refuses it before tinyproxy hears of it.
class HandOverThroughTinyproxy : public TinyproxyRemote {};

TEST_F(HandOverThroughTinyproxy, AConnectInAbsoluteFormNeverReachesTheTarget) {
    LocalProxy proxy(tinyproxy.port(), "user", "pass");
    TcpClient client(proxy.port());
    const std::string target = "127.0.0.1:" + std::to_string(origin.port());
    ASSERT_TRUE(client.send("CONNECT http://" + target + "/ HTTP/1.1\r\nHost: " + target + "\r\n\r\n" +
                            proxyRequest("GET", origin.url("/held"))));
    bool ended = false;
    EXPECT_EQ(client.readToEnd(&ended), badRequest);
    EXPECT_TRUE(ended);
    EXPECT_TRUE(origin.requestHeads().empty());
    EXPECT_EQ(tinyproxy.log().find("Request (file descriptor"), std::string::npos) << tinyproxy.log();
}

}  // namespace
}  // namespace vlx::test
