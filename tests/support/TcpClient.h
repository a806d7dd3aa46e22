#pragma once

#include <chrono>
#include <string>

#include "platform/files/FileDescriptor.h"
#include "support/PendingInput.h"

namespace vlx::test {

// A blocking TCP client on 127.0.0.1 for tests: every read gives up after a time-out,
// so a faulty peer fails the test instead of hanging it.
class TcpClient {
public:
    // receiveBuffer: when not 0, the socket's receive buffer, set before it connects, so that
    // a client that reads nothing holds no more than that (loopback's own grows to megabytes).
    explicit TcpClient(int port, std::chrono::milliseconds timeout = std::chrono::seconds(15), int receiveBuffer = 0);

    int fd() const { return fd_.get(); }
    bool connected() const { return static_cast<bool>(fd_); }
    // Sends all of data; false when the connection failed.
    bool send(const std::string& data);
    // Reads until text has arrived (inclusive) or the peer ends or the time-out passes.
    std::string readUntil(const std::string& text);
    // Reads exactly n bytes, fewer when the peer ends or the time-out passes.
    std::string readExactly(size_t n);
    // Reads one answer, its head and the body its Content-Length gives (none without one);
    // less when the peer ends or the time-out passes.
    std::string readAnswer();
    // Reads until the peer ends its output (or the time-out passes); endedCleanly tells which.
    std::string readToEnd(bool* endedCleanly = nullptr);
    // True when the peer closes or resets the connection before the time-out; whatever
    // arrives meanwhile is dropped.
    bool waitUntilClosed();
    // Ends our output (half-close).
    void shutdownWrite();
    void close() { fd_.reset(); }
    // Closes with a reset (RST) instead of an orderly end.
    void reset();

private:
    // One read; 0 at the end, -1 on error or time-out.
    ssize_t readSome(char* buffer, size_t size);

    platform::FileDescriptor fd_;
    std::chrono::milliseconds timeout_;
    PendingInput pending_;
};

// The first line of an answer, without its line end.
std::string statusLine(const std::string& answer);

// An HTTP request head for a proxy: "<method> <target> HTTP/1.1", Host, extra lines, empty line.
std::string proxyRequest(const std::string& method, const std::string& target, const std::string& extraHeaders = {});

}  // namespace vlx::test
