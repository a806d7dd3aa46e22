#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>

#include "LocalProxy.h"
#include "support/ChildProcess.h"
#include "support/LoopbackServer.h"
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

// A remote that reads a head's lines only where CR LF ends them, as some do: a bare LF is
// part of the line. It answers each request with its request line and whether the
// credentials came on a line of their own, and keeps every request line it read.
class CrLfStrictRemote {
public:
    CrLfStrictRemote() : server_([this](asio::ip::tcp::socket s) { return serve(std::move(s)); }) {}
    int port() const { return server_.port(); }
    std::vector<std::string> requestLines() const {
        std::lock_guard lock(mutex_);
        return requestLines_;
    }

private:
    asio::awaitable<void> serve(asio::ip::tcp::socket socket) {
        std::string buffer;
        for (;;) {
            auto read = co_await nextHead(socket, buffer);
            if (!read) co_return;
            const std::string& head = *read;
            const std::string line = head.substr(0, head.find("\r\n"));
            size_t length = 0;
            bool credentials = false;
            for (size_t at = head.find("\r\n") + 2; at < head.size();) {
                const size_t end = head.find("\r\n", at);
                const std::string field = head.substr(at, end - at);
                if (field.rfind("Content-Length:", 0) == 0) length = std::stoul(field.substr(15));
                if (field.rfind("Proxy-Authorization: ", 0) == 0) credentials = true;
                at = end + 2;
            }
            if (buffer.size() < length) {
                auto [bec, got] = co_await asio::async_read(socket, asio::dynamic_buffer(buffer),
                                                            asio::transfer_exactly(length - buffer.size()), asTuple);
                if (bec) co_return;
            }
            buffer.erase(0, length);
            {
                std::lock_guard lock(mutex_);
                requestLines_.push_back(line);
            }
            const std::string body = line + (credentials ? " with credentials" : " without credentials");
            const std::string answer =
                "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
            auto [wec, put] = co_await asio::async_write(socket, asio::buffer(answer), asTuple);
            if (wec) co_return;
        }
    }

    mutable std::mutex mutex_;
    std::vector<std::string> requestLines_;
    LoopbackServer server_;
};

std::string answerBody(const std::string& answer) { return answer.substr(answer.find("\r\n\r\n") + 4); }

// A bare LF in a request head, where the relay would read a line end and such a remote
// would not, gets 400 and nothing of it is forwarded: the remote never reads a POST's
// body as a request of its own, sent without the credentials, whose answer would go to
// the client's next request, nor the credentials line as part of a request line.
TEST(HostileHeads, ARequestHeadWithABareLineFeedGets400AndNothingOfItIsForwarded) {
    TempEnv env;
    CrLfStrictRemote remote;
    LocalProxy proxy(remote.port());
    const std::string inner = "GET http://o/inner HTTP/1.1\r\nHost: o\r\n\r\n";
    const std::string length = "Content-Length: " + std::to_string(inner.size());
    const std::pair<const char*, std::string> heads[] = {
        {"afterTheRequestLine", "POST http://o/post HTTP/1.1\nHost: o\r\n" + length + "\r\n\r\n"},
        {"afterAField", "POST http://o/post HTTP/1.1\r\nHost: o\r\nX-A: a\n" + length + "\r\n\r\n"},
        {"asTheEndOfTheHead", "POST http://o/post HTTP/1.1\r\nHost: o\r\n" + length + "\r\n\n"},
    };
    const std::string first = "GET http://o/first HTTP/1.1";
    const std::string next = "GET http://o/next HTTP/1.1";
    for (const auto& [name, head] : heads) {
        TcpClient client(proxy.port());
        ASSERT_TRUE(client.send(first + "\r\nHost: o\r\n\r\n" + head + inner + next + "\r\nHost: o\r\n\r\n")) << name;
        EXPECT_EQ(answerBody(client.readAnswer()), first + " with credentials") << name;
        bool ended = false;
        EXPECT_EQ(client.readToEnd(&ended), badRequest) << name;
        EXPECT_TRUE(ended) << name;
    }
    // The next request, sent again, gets its own answer.
    TcpClient client(proxy.port());
    ASSERT_TRUE(client.send(next + "\r\nHost: o\r\n\r\n"));
    EXPECT_EQ(answerBody(client.readAnswer()), next + " with credentials");
    std::vector<std::string> expected(std::size(heads), first);
    expected.push_back(next);
    EXPECT_EQ(remote.requestLines(), expected);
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
