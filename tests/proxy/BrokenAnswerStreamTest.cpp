#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "LocalProxy.h"
#include "support/Command.h"
#include "support/LoopbackServer.h"
#include "support/TcpClient.h"

namespace vlx::test {
namespace {

using namespace std::chrono_literals;

const std::string okAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nok1";
const std::string badGateway = "HTTP/1.1 502 Bad Gateway\r\n\r\n";
// In a script, in place of a part: the remote ends its output there, or resets.
const std::string remoteEnds = std::string("\0end", 4);
const std::string remoteResets = std::string("\0reset", 6);

// A remote proxy that answers each request head with the script for its target's path
// (the text after the last '/'; for a CONNECT target, its host): parts written in turn,
// with a pause between them. It records every byte it receives.
class ScriptedRemote {
public:
    using Script = std::map<std::string, std::vector<std::string>>;

    explicit ScriptedRemote(Script script)
        : script_(std::move(script)), server_([this](asio::ip::tcp::socket s) { return serve(std::move(s)); }) {}
    int port() const { return server_.port(); }
    std::string received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    asio::awaitable<void> serve(asio::ip::tcp::socket socket) {
        std::string buffer;
        for (;;) {
            auto read = co_await nextHead(socket, buffer);
            if (!read) co_return;
            const std::string& head = *read;
            {
                std::lock_guard lock(mutex_);
                received_ += head;
            }
            const std::string line = head.substr(0, head.find(' ', head.find(' ') + 1));
            const std::string target = line.substr(line.find(' ') + 1);
            const size_t slash = target.rfind('/');
            const auto found =
                script_.find(slash == std::string::npos ? target.substr(0, target.find(':')) : target.substr(slash + 1));
            if (found == script_.end()) co_return;
            for (size_t i = 0; i < found->second.size(); ++i) {
                if (i > 0) {
                    asio::steady_timer pause(socket.get_executor(), 300ms);
                    co_await pause.async_wait(asTuple);
                }
                if (found->second[i] == remoteResets) {
                    // Closed here: Asio would turn the linger off when the socket is destroyed.
                    socket.set_option(asio::socket_base::linger(true, 0));
                    socket.close();
                    co_return;
                }
                if (found->second[i] == remoteEnds) co_return;
                co_await asio::async_write(socket, asio::buffer(found->second[i]), asTuple);
            }
        }
    }

    Script script_;
    mutable std::mutex mutex_;
    std::string received_;
    LoopbackServer server_;
};

std::string get(const std::string& path) { return proxyRequest("GET", "http://origin.test/" + path); }

// Larger than the client's socket window: the proxy's writes wait for a reader.
const std::string bigAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 262144\r\n\r\n" + std::string(256 * 1024, 'b');
const std::string chunkedStart = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7\r\nPARTIAL\r\n";
const std::string lengthStart = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nPARTIAL";

const ScriptedRemote::Script script = {
    {"ok", {okAnswer}},
    {"twice", {okAnswer, "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nUNSOLICITED"}},
    {"twiceAtOnce", {okAnswer + "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nUNSOLICITED"}},
    {"lengths", {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 30\r\n\r\nabc"}},
    {"badLength", {"HTTP/1.1 200 OK\r\nContent-Length: 3;\r\n\r\nabc"}},
    {"fold", {"HTTP/1.1 200 OK\r\nX-Note: a\r\n b\r\nContent-Length: 3\r\n\r\nabc"}},
    {"lengthAndChunked",
     {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"}},
    {"lengthsAndChunked",
     {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\nContent-Length: 9\r\n\r\n3\r\nabc\r\n0\r\n\r\n"}},
    {"lengthList", {"HTTP/1.1 200 OK\r\nContent-Length: 3, 3\r\n\r\nabc"}},
    {"lengthListDiffers", {"HTTP/1.1 200 OK\r\nContent-Length: 3, 30\r\n\r\nabc"}},
    {"statusBeyond", {"HTTP/1.1 600 Beyond\r\nContent-Length: 0\r\n\r\n"}},
    {"nulInField", {std::string("HTTP/1.1 200 OK\r\nX: \0\r\nContent-Length: 0\r\n\r\n", 43)}},
    {"bareCarriageReturn", {"HTTP/1.1 200 OK\r\nX: a\rContent-Length: 3\r\nContent-Length: 0\r\n\r\n"}},
    // Past the local proxy's 128 KiB head limit, though complete.
    {"hugeHead", {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\nX-Pad: " + std::string(140 * 1024, 'p') + "\r\n\r\nabc"}},
    {"notHttp", {"SSH-2.0-OpenSSH_9.6\r\n"}},
    {"switch", {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: h2c\r\nConnection: Upgrade\r\n\r\nraw"}},
    {"headInParts", {"HTTP/1.1 200 OK\r\nContent-Len", "gth: 3\r\n\r\nabc"}},
    {"tunnelGarbage", {"HTTP/1.1 200 OK\r\nX: y\r\n folded\r\n\r\n"}},
    {"big", {bigAnswer}},
    {"chunkLineUnreadable", {chunkedStart + "zz\r\n"}},
    {"chunkedEndsShort", {chunkedStart, remoteEnds}},
    {"lengthEndsShort", {lengthStart, remoteEnds}},
    {"resetWithin", {lengthStart, remoteResets}},
};

// Reads until the connection ends: what came, and whether a reset ended it (false at an
// orderly end or when nothing ends it within 10 s).
std::pair<std::string, bool> readUntilEnd(int fd) {
    std::string got;
    char buffer[16384];
    for (;;) {
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, 10'000) <= 0) return {got, false};
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            got.append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            return {got, n < 0 && errno == ECONNRESET};
        }
    }
}

class BrokenAnswerStream : public ::testing::Test {
protected:
    ScriptedRemote remote{script};
    LocalProxy proxy{remote.port()};
};

// An answer beyond the last request never reaches the client: a client reading one
// answer per request would take it for the answer to its next one.
TEST_F(BrokenAnswerStream, AnAnswerNoRequestAskedForIsDroppedAndThePairCloses) {
    for (const char* path : {"twice", "twiceAtOnce"}) {
        TcpClient client(proxy.port());
        ASSERT_TRUE(client.send(get(path)));
        EXPECT_EQ(client.readAnswer(), okAnswer) << path;
        bool ended = false;
        EXPECT_EQ(client.readToEnd(&ended), "") << path;
        EXPECT_TRUE(ended) << path;
    }
}

// An answer that cannot be framed gets a 502 in its place, after the answers before
// it, and the connection closes then: the requests behind it are not left waiting.
TEST_F(BrokenAnswerStream, AnAnswerThatCannotBeFramedBecomes502AndThePairCloses) {
    for (const char* path : {"lengths", "badLength", "fold", "lengthsAndChunked", "lengthListDiffers", "statusBeyond",
                             "nulInField", "bareCarriageReturn", "hugeHead", "notHttp", "switch"}) {
        for (const bool pipelined : {false, true}) {
            TcpClient client(proxy.port());
            ASSERT_TRUE(client.send(get("ok")));
            EXPECT_EQ(client.readAnswer(), okAnswer) << path;
            ASSERT_TRUE(client.send(get(path) + (pipelined ? get("ok") : "")));
            bool ended = false;
            EXPECT_EQ(client.readToEnd(&ended), badGateway) << path << " pipelined " << pipelined;
            EXPECT_TRUE(ended) << path;
        }
    }
}

// An answer the pair ends within after it began: the client gets every answer before it
// whole, even one still on its way when the client reads late, then the cut one's start
// and a reset, so that it cannot take it for whole.
TEST_F(BrokenAnswerStream, AnAnswerCutAfterItBeganEndsWithAResetBehindTheWholeOnes) {
    const std::pair<const char*, std::string> cuts[] = {
        {"chunkLineUnreadable", chunkedStart + "z"},
        {"chunkedEndsShort", chunkedStart},
        {"lengthEndsShort", lengthStart},
        {"resetWithin", lengthStart},
    };
    for (const auto& [path, start] : cuts) {
        TcpClient client(proxy.port());
        ASSERT_TRUE(client.send(get("big") + get(path)));
        // A slow reader: the first answer does not fit the socket's window meanwhile.
        std::this_thread::sleep_for(2s);
        const auto [got, reset] = readUntilEnd(client.fd());
        EXPECT_EQ(got.size(), bigAnswer.size() + start.size()) << path;
        EXPECT_TRUE(got == bigAnswer + start) << path;
        EXPECT_TRUE(reset) << path << ": an orderly end would make the cut answer look whole";
    }
}

// A refusal after a large answer, to a client that reads late and sent more behind it:
// the pair ends with the client's bytes unread, which makes the kernel reset the
// connection at the close, so the close waits until the client has taken its answers.
TEST_F(BrokenAnswerStream, AnswersBeforeARefusalReachASlowReaderThatSentMore) {
    const std::string refusal = "HTTP/1.1 405 Method Not Allowed\r\n\r\n";
    TcpClient client(proxy.port());
    ASSERT_TRUE(client.send(get("big") + "TRACE http://origin.test/ HTTP/1.1\r\nHost: a\r\n\r\n" +
                            std::string(100 * 1024, 'x')));
    std::this_thread::sleep_for(2s);
    const std::string got = readUntilEnd(client.fd()).first;
    EXPECT_EQ(got.size(), bigAnswer.size() + refusal.size());
    EXPECT_TRUE(got == bigAnswer + refusal);
}

// Forms peers deliver: chunked beside Content-Length arrives chunked without the length
// (and the next answer after it), one length given twice is that length.
TEST_F(BrokenAnswerStream, ChunkedBesideALengthAndARepeatedLengthAreDelivered) {
    TcpClient client(proxy.port());
    ASSERT_TRUE(client.send(get("lengthAndChunked") + get("lengthList") + get("ok")));
    EXPECT_EQ(client.readUntil("0\r\n\r\n"), "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n");
    EXPECT_EQ(client.readAnswer(), "HTTP/1.1 200 OK\r\nContent-Length: 3, 3\r\n\r\nabc");
    EXPECT_EQ(client.readAnswer(), okAnswer);
}

TEST_F(BrokenAnswerStream, AHeadInPartsStillArrivesWhole) {
    TcpClient client(proxy.port());
    ASSERT_TRUE(client.send(get("headInParts") + get("ok")));
    EXPECT_EQ(client.readAnswer(), "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc");
    EXPECT_EQ(client.readAnswer(), okAnswer);
}

// A client like curl, sending its next request on the same connection, gets the 502
// and then its next answer on a new connection, not after a time-out.
TEST_F(BrokenAnswerStream, CurlGetsThe502AndItsNextAnswer) {
    const auto result =
        runCommand({"curl", "-s", "-x", "http://127.0.0.1:" + std::to_string(proxy.port()), "-o", "/dev/null", "-o",
                    "/dev/null", "-w", "%{http_code}\\n", "http://origin.test/fold", "http://origin.test/ok"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, "502\n200\n");
}

// An answer to CONNECT that cannot be read: the bytes the client sent behind the CONNECT
// (which would get the credentials) never reach the remote.
TEST_F(BrokenAnswerStream, BytesBehindAConnectWhoseAnswerCannotBeReadNeverLeave) {
    TcpClient client(proxy.port());
    ASSERT_TRUE(client.send("CONNECT tunnelGarbage:443 HTTP/1.1\r\nHost: a\r\n\r\n" + get("ok")));
    bool ended = false;
    EXPECT_EQ(client.readToEnd(&ended), badGateway);
    EXPECT_TRUE(ended);
    const std::string received = remote.received();
    EXPECT_EQ(received.find("origin.test"), std::string::npos) << received;
}

}  // namespace
}  // namespace vlx::test
