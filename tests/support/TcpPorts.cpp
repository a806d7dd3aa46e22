/*
 * Builds IPv4 socket addresses and opens or probes TCP sockets for tests. waitUntilAccepting tries
 * a fresh loopback connect every 20 ms until one succeeds or the time-out passes.
 */
#include "support/TcpPorts.h"

#include <stdexcept>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/files/FileDescriptor.h"

namespace vlx::test {

sockaddr_in loopbackAddress(int port) { return ipv4Address("127.0.0.1", port); }

sockaddr_in ipv4Address(const std::string& address, int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    // inet_pton returns 1 only for a valid dotted IPv4 address; anything else, such as a host
    // name, throws.
    if (::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) {
        throw std::invalid_argument("not an IPv4 address: " + address);
    }
    return addr;
}

platform::FileDescriptor listeningSocket(const sockaddr_in& address, int socketFlags) {
    platform::FileDescriptor fd(::socket(AF_INET, SOCK_STREAM | socketFlags, 0));
    // A failure at any of the three steps gives an empty descriptor. The backlog of 1 leaves
    // little room for connections that are not yet accepted.
    if (!fd || ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd.get(), 1) != 0) {
        return {};
    }
    return fd;
}

bool accepts(const sockaddr_in& address) {
    platform::FileDescriptor fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // The probe socket is released at once, so the listener sees a connection that opens and then
    // closes.
    return fd && ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

bool waitUntilAccepting(int port, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (accepts(loopbackAddress(port))) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace vlx::test
