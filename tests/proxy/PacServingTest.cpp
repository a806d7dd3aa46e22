#include <gtest/gtest.h>

#include <pacparser.h>

#include <cstring>
#include <filesystem>
#include <map>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "LocalProxy.h"
#include "platform/files/FileDescriptor.h"
#include "proxy/PacAnswers.h"
#include "proxy/PacFileGenerator.h"
#include "support/OriginHttpServer.h"
#include "support/TcpClient.h"
#include "support/TempEnv.h"

// libpacparser leaks the call text it builds on every pacparser_find_proxy.
extern "C" const char* __lsan_default_suppressions() { return "leak:libpacparser.so\n"; }

namespace vlx::test {
namespace {

// The local proxy with a remote that records whatever reaches it.
class PacServing : public ::testing::Test {
protected:
    // What the local proxy answers to request; the connection must end after it.
    std::string ask(const std::string& request) {
        TcpClient client(proxy.port());
        EXPECT_TRUE(client.send(request));
        bool ended = false;
        std::string answer = client.readToEnd(&ended);
        EXPECT_TRUE(ended);
        return answer;
    }
    std::string localAnswer() {
        return PacFileGenerator::generatePacHttpResponse(PacFileGenerator::generateLocalPacContent(proxy.port()));
    }

    TempEnv env;
    OriginHttpServer remote;
    LocalProxy proxy{remote.port()};
};

TEST_F(PacServing, AnswersThePacPathsItselfAndCloses) {
    for (const char* path : {"/vlx.pac", "/vlxLocal.pac"}) {
        EXPECT_EQ(ask(std::string("GET ") + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"), localAnswer()) << path;
    }
    // Bytes after the request are ignored; the answer is the same.
    EXPECT_EQ(ask("GET /vlx.pac HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\nGET /other HTTP/1.1\r\n\r\n"), localAnswer());
    // The request line ends with CR LF only, as every line does; the answer comes at its
    // end, and the rest of the head, which goes nowhere, is not read.
    EXPECT_EQ(ask("GET /vlx.pac HTTP/1.0\n\n"), "HTTP/1.1 400 Bad Request\r\n\r\n");
    EXPECT_EQ(ask("GET /vlx.pac HTTP/1.1\r\nHost: a\nX: b\r\n\r\n"), localAnswer());
    EXPECT_EQ(remote.connectionsAccepted(), 0);
}

TEST_F(PacServing, APacPathOnALaterRequestGoesToTheRemote) {
    TcpClient client(proxy.port());
    ASSERT_TRUE(client.send(proxyRequest("GET", "http://a.test/first") + "GET /vlx.pac HTTP/1.1\r\nHost: a\r\n\r\n"));
    client.readUntil("hello from origin");
    client.readUntil("hello from origin");
    ASSERT_EQ(remote.requestHeads().size(), 2u);
    EXPECT_EQ(remote.requestHeads()[1].rfind("GET /vlx.pac HTTP/1.1\r\nProxy-Authorization: Basic ", 0), 0u);
}

TEST_F(PacServing, ExternalScriptFallsBackToTheLocalOneWithoutWiFi) {
    if (PacFileGenerator::getWiFiIPAddress()) GTEST_SKIP() << "this machine has a Wi-Fi address";
    EXPECT_EQ(ask("GET /vlxExternal.pac HTTP/1.1\r\n\r\n"), localAnswer());
    EXPECT_TRUE(proxy.log().contains("WiFi IP not available, serving local PAC file"));
}

TEST_F(PacServing, OtherMethodsOnThePacPathsGoToTheRemote) {
    TcpClient client(proxy.port());
    ASSERT_TRUE(client.send("HEAD /vlx.pac HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    client.readUntil("hello from origin");
    ASSERT_EQ(remote.requestHeads().size(), 1u);
    EXPECT_EQ(remote.requestHeads()[0].rfind("HEAD /vlx.pac HTTP/1.1\r\n", 0), 0u);
}

TEST_F(PacServing, ARealPacEngineRoutesHostsAsIntended) {
    const std::string answer = ask("GET /vlx.pac HTTP/1.1\r\n\r\n");
    const std::string script = answer.substr(answer.find("\r\n\r\n") + 4);
    const std::string viaProxy = "PROXY 127.0.0.1:" + std::to_string(proxy.port());
    struct Case {
        const char* host;
        std::string expected;
    };
    const Case cases[] = {
        {"binance.com", viaProxy},
        {"www.binance.com", viaProxy},
        {"api.sub.kraken.com", viaProxy},
        {"ifconfig.me", viaProxy},
        {"notbinance.com", "DIRECT"},
        {"binance.com.evil.test", "DIRECT"},
        {"inance.com", "DIRECT"},
        {"192.168.1.20", viaProxy},
        {"999.1.1.1", viaProxy},
        {"1.2.3", "DIRECT"},
        {"blocked-casino.example", "PROXY 127.0.0.1:9"},
        {"www.blocked-tracker.example", "PROXY 127.0.0.1:9"},
        {"example.org", "DIRECT"},
    };
    ASSERT_EQ(pacparser_init(), 1);
    ASSERT_EQ(pacparser_parse_pac_string(script.c_str()), 1);
    for (const auto& c : cases) {
        const std::string url = std::string("https://") + c.host + "/path";
        const char* result = pacparser_find_proxy(url.c_str(), c.host);  // owned by the engine
        EXPECT_EQ(result ? std::string(result) : std::string("<error>"), c.expected) << c.host;
    }
    pacparser_cleanup();
}

// In a network namespace of its own (lo down, so no IPv4 address), with lo taken for a
// Wi-Fi interface: the external answer appears once lo is brought up, and is not made
// again while nothing changes. 0 when all holds, 77 when no namespace can be made here.
int externalAnswerFollowsTheAddresses(const std::string& sysClassNet) {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return 77;
    PacAnswers answers(40440, std::make_shared<RecordingLogger>(), sysClassNet);
    const auto before = answers.answer(true);
    if (before != answers.answer(false)) return 10;
    const platform::FileDescriptor control(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ifreq request{};
    std::strcpy(request.ifr_name, "lo");
    if (::ioctl(control.get(), SIOCGIFFLAGS, &request) != 0) return 77;
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    if (::ioctl(control.get(), SIOCSIFFLAGS, &request) != 0) return 77;
    const auto after = answers.answer(true);
    const std::string expected =
        PacFileGenerator::generatePacHttpResponse(PacFileGenerator::generatePacContent("127.0.0.1", 40440));
    if (!after || *after != expected) return 11;
    if (answers.answer(true) != after) return 12;
    return 0;
}

TEST(PacAnswers, TheExternalScriptFollowsTheInterfacesAddresses) {
    TempEnv env;
    std::filesystem::create_directories(env.path("net/lo/wireless"));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child has one thread, as a new user namespace requires.
    if (child == 0) ::_exit(externalAnswerFollowsTheAddresses(env.path("net")));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private network namespace can be made here";
    const std::map<int, std::string> failures = {
        {10, "no local answer in place of the external one without any address"},
        {11, "no external answer for lo's address once it was up"},
        {12, "the answer was made again without a change"},
    };
    EXPECT_EQ(WEXITSTATUS(status), 0) << (failures.count(WEXITSTATUS(status)) ? failures.at(WEXITSTATUS(status)) : "");
}

}  // namespace
}  // namespace vlx::test
