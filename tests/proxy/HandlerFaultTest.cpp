#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <unistd.h>

#include "doubles/RecordingLogger.h"
#include "proxy/NioServer.h"
#include "proxy/PacFileGenerator.h"
#include "support/ReservedPort.h"
#include "support/TcpClient.h"
#include "support/TempEnv.h"

namespace vlx::test {
namespace {

// Fails to write the line of a failed remote connection, as any fault inside a handler
// would break off its code midway: here before the 502 is on its way.
class FailingLogger : public RecordingLogger {
public:
    void logMessage(const std::string& message) override {
        RecordingLogger::logMessage(message);
        if (message.starts_with("Failed to connect to upstream")) throw std::runtime_error("the log cannot be written");
    }
};

size_t openDescriptors() {
    size_t count = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        ++count;
    }
    return count;
}

TEST(HandlerFaults, AHandlerThatThrowsClosesItsConnectionOnceLoggedAndTheLoopsServeOn) {
    TempEnv env;
    const ReservedPort closedRemote;  // nothing listens there: connecting to the remote fails
    const ReservedPort port;
    auto logger = std::make_shared<FailingLogger>();
    NioServer server(logger);
    server.start(port.port(), "127.0.0.1", closedRemote.port(), "user", "pass");
    const size_t idle = openDescriptors();

    {
        TcpClient faulted(port.port(), std::chrono::seconds(5));
        ASSERT_TRUE(faulted.send(proxyRequest("GET", "http://origin.test/")));
        bool ended = false;
        EXPECT_EQ(faulted.readToEnd(&ended), "");
        EXPECT_TRUE(ended) << "the connection whose handler threw was left open";
    }
    const auto left = std::chrono::steady_clock::now();
    size_t open = openDescriptors();
    while (open > idle && std::chrono::steady_clock::now() - left < std::chrono::seconds(2)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        open = openDescriptors();
    }
    EXPECT_LE(open, idle) << "descriptors still held after the faulted connections closed";
    EXPECT_EQ(logger->count("local server handler error: the log cannot be written; its connection is closed"), 1u);
    EXPECT_EQ(logger->count("local server handler error"), 1u);

    // Every loop, the faulted ones among them, still serves: connections go to the loops in turn.
    const std::string pac = PacFileGenerator::generatePacHttpResponse(PacFileGenerator::generateLocalPacContent(port.port()));
    const long loops = std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN));
    for (long i = 0; i <= loops; ++i) {
        TcpClient client(port.port(), std::chrono::seconds(5));
        ASSERT_TRUE(client.send("GET /vlx.pac HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        EXPECT_EQ(client.readToEnd(), pac) << "connection " << i;
    }
    server.stop();
}

}  // namespace
}  // namespace vlx::test
