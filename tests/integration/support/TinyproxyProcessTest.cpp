/*
 * Starts a real tinyproxy that demands basic-auth credentials. An anonymous request must get 407,
 * while an authorized one must get past authentication. Destroying the wrapper must stop the
 * process, so its port no longer accepts.
 */
#include <gtest/gtest.h>

#include "support/ReservedPort.h"
#include "support/TcpClient.h"
#include "support/TcpPorts.h"
#include "support/TempEnv.h"
#include "support/TinyproxyProcess.h"

namespace vlx::test {
namespace {

TEST(TinyproxyProcess, DemandsItsBasicAuthCredentials) {
    TempEnv env;
    TinyproxyProcess tinyproxy("alice", "s3cret");
    // While this reservation is held, no other holder is given the port, so it stays free of
    // listeners.
    const ReservedPort closed;  // nothing listens there
    const int closedPort = closed.port();

    TcpClient anonymous(tinyproxy.port());
    ASSERT_TRUE(anonymous.send(proxyRequest("GET", "http://127.0.0.1:" + std::to_string(closedPort) + "/")));
    // Only the status line is read; a 407 at its start shows that the proxy refused before
    // contacting the origin.
    EXPECT_EQ(anonymous.readUntil("\r\n").rfind("HTTP/1.0 407", 0), 0u);

    // "alice:s3cret" in Base64: accepted, then the closed origin port makes it fail upstream.
    TcpClient authorized(tinyproxy.port());
    ASSERT_TRUE(authorized.send(proxyRequest("GET", "http://127.0.0.1:" + std::to_string(closedPort) + "/",
                                             "Proxy-Authorization: Basic YWxpY2U6czNjcmV0\r\n")));
    std::string status = authorized.readUntil("\r\n");
    // Any status but 407 passes; the exact upstream failure is not pinned down.
    EXPECT_EQ(status.find("407"), std::string::npos) << status;
}

TEST(TinyproxyProcess, StopsItsProcessWhenDestroyed) {
    TempEnv env;
    int port = 0;
    {
        TinyproxyProcess tinyproxy("u", "p");
        port = tinyproxy.port();
        EXPECT_TRUE(waitUntilAccepting(port, std::chrono::seconds(1)));
    }
    // A short wait suffices here: a stopped process leaves nothing accepting on the port.
    EXPECT_FALSE(waitUntilAccepting(port, std::chrono::milliseconds(100)));
}

}  // namespace
}  // namespace vlx::test
