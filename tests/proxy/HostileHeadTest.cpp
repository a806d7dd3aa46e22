#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>

#include "LocalProxy.h"
#include "support/ChildProcess.h"
#include "support/OriginHttpServer.h"
#include "support/ReservedPort.h"
#include "support/TcpClient.h"
#include "support/TcpPorts.h"
#include "support/TempEnv.h"

namespace vlx::test {
namespace {

const std::string badRequest = "HTTP/1.1 400 Bad Request\r\n\r\n";
const std::string nulHead = std::string("CONNECT 127.0.0.1:80 HTTP/1.1\r\nX-A: a\0b\r\n", 41);

// Heads the proxy cannot pass on, each without its final empty line: the answer must not
// wait for one.
std::vector<std::pair<const char*, std::string>> undecidableHeads() {
    return {
        {"nulByte", nulHead},
        {"overTheLimit", "CONNECT 127.0.0.1:80 HTTP/1.1\r\nX-A: " + std::string(128 * 1024, 'a')},
    };
}

TEST(HostileHeads, AnUndecidableConnectHeadGets400AtOnceAndOpensNoRemoteConnection) {
    TempEnv env;
    OriginHttpServer remote(OriginHttpServer::Mode::silent);
    LocalProxy proxy(remote.port());
    for (const auto& [name, head] : undecidableHeads()) {
        TcpClient client(proxy.port(), std::chrono::seconds(5));
        ASSERT_TRUE(client.send(head)) << name;
        bool ended = false;
        const bool tooLarge = std::string(name) == "overTheLimit";
        EXPECT_EQ(client.readToEnd(&ended),
                  tooLarge ? "HTTP/1.1 431 Request Header Fields Too Large\r\n\r\n" : badRequest)
            << name;
        EXPECT_TRUE(ended) << name;
    }
    EXPECT_EQ(remote.connectionsAccepted(), 0);
}

// Descriptors that process pid holds open.
size_t openDescriptors(pid_t pid) {
    size_t count = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        ++count;
    }
    return count;
}

TEST(HostileHeads, TwoThousandClientsThatSendABadHeadAndLeaveFreeEveryDescriptor) {
    TempEnv env;
    OriginHttpServer remote(OriginHttpServer::Mode::silent);
    const ReservedPort reserved;
    const int port = reserved.port();
    const std::string output = env.path("host.log");
    ChildProcess host(VLX_PROXY_HOST, {std::to_string(port), std::to_string(remote.port()), "user", "pass"},
                      ChildProcess::Options{output, output, false});
    ASSERT_TRUE(waitUntilAccepting(port, std::chrono::seconds(10)))
        << "the proxy host did not listen at reserved port " << port << ": " << readFile(output);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const size_t idle = openDescriptors(host.pid());

    for (int batch = 0; batch < 10; ++batch) {
        std::vector<std::unique_ptr<TcpClient>> clients;
        for (int i = 0; i < 200; ++i) {
            clients.push_back(std::make_unique<TcpClient>(port, std::chrono::milliseconds(100)));
            clients.back()->send(nulHead);
        }
        // They leave without waiting for the answer.
    }
    const auto left = std::chrono::steady_clock::now();
    size_t open = openDescriptors(host.pid());
    while (open > idle && std::chrono::steady_clock::now() - left < std::chrono::seconds(1)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        open = openDescriptors(host.pid());
    }
    EXPECT_LE(open, idle) << "descriptors still held a second after the clients left";
    EXPECT_EQ(remote.connectionsAccepted(), 0);
    EXPECT_TRUE(host.running()) << readFile(output);
    host.signal(SIGTERM);
    host.wait();
}

}  // namespace
}  // namespace vlx::test
