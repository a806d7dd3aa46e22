/*
 * Implements a loopback TCP client for tests. Every read goes through readSome, which waits with
 * poll for at most the time-out before making one recv. Bytes that arrive beyond what a caller
 * asked for stay in pending_, so the read helpers can be mixed on one connection. A failed connect
 * leaves the descriptor empty, which connected() then reports.
 */
#include "support/TcpClient.h"

#include <cerrno>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include "support/TcpPorts.h"

namespace vlx::test {

TcpClient::TcpClient(int port, std::chrono::milliseconds timeout, int receiveBuffer)
    : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)), timeout_(timeout) {
    // The buffer is set before connect because the receive window is settled during the handshake.
    if (receiveBuffer > 0) ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    const sockaddr_in addr = loopbackAddress(port);
    if (::connect(fd_.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) fd_.reset();
}

bool TcpClient::send(const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
        // MSG_NOSIGNAL turns a send to a closed peer into an error return instead of a SIGPIPE
        // that would end the test process.
        ssize_t n = ::send(fd_.get(), data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

ssize_t TcpClient::readSome(char* buffer, size_t size) {
    pollfd pfd{fd_.get(), POLLIN, 0};
    // The time-out covers each wait separately, not a whole read, so a peer that sends a few bytes
    // at a time keeps a read going.
    int ready = ::poll(&pfd, 1, static_cast<int>(timeout_.count()));
    if (ready <= 0) return -1;
    ssize_t n;
    do {
        n = ::recv(fd_.get(), buffer, size, 0);
    } while (n < 0 && errno == EINTR);
    return n;
}

std::string TcpClient::readUntil(const std::string& text) {
    return pending_.takeUntil(text, [this](char* b, size_t n) { return readSome(b, n); });
}

std::string TcpClient::readExactly(size_t n) {
    return pending_.takeExactly(n, [this](char* b, size_t size) { return readSome(b, size); });
}

std::string TcpClient::readAnswer() {
    std::string head = readUntil("\r\n\r\n");
    const size_t at = head.find("Content-Length: ");
    // 16 is the length of "Content-Length: ", and stoul stops at the line end. For example, a head
    // holding "Content-Length: 5\r\n" makes the client read 5 more bytes.
    return at == std::string::npos ? head : head + readExactly(std::stoul(head.substr(at + 16)));
}

std::string TcpClient::readToEnd(bool* endedCleanly) {
    bool ended = false;
    std::string out = pending_.takeToEnd([this](char* b, size_t n) { return readSome(b, n); }, ended);
    if (endedCleanly) *endedCleanly = ended;
    return out;
}

bool TcpClient::waitUntilClosed() {
    char buffer[16384];
    for (;;) {
        pollfd pfd{fd_.get(), POLLIN, 0};
        if (::poll(&pfd, 1, static_cast<int>(timeout_.count())) <= 0) return false;
        ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, 0);
        // Incoming data is dropped. EINTR retries, while any other error, such as a reset, counts
        // as closed.
        if (n == 0 || (n < 0 && errno != EINTR)) return true;
    }
}

void TcpClient::reset() {
    // Lingering with a zero time makes the close send RST and discard any unsent data.
    linger option{1, 0};
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_LINGER, &option, sizeof option);
    fd_.reset();
}

void TcpClient::shutdownWrite() { ::shutdown(fd_.get(), SHUT_WR); }

std::string statusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

std::string proxyRequest(const std::string& method, const std::string& target, const std::string& extraHeaders) {
    std::string host = target;
    if (auto scheme = host.find("://"); scheme != std::string::npos) host = host.substr(scheme + 3);
    host = host.substr(0, host.find('/'));
    return method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + extraHeaders + "\r\n";
}

}  // namespace vlx::test
