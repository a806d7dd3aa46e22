#pragma once

#include <chrono>
#include <string>

#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/files/FileDescriptor.h"

namespace vlx::test {

// True once something accepts connections on 127.0.0.1:port, false after timeout.
bool waitUntilAccepting(int port, std::chrono::milliseconds timeout);

// 127.0.0.1:port; port 0 lets bind choose a free one.
sockaddr_in loopbackAddress(int port = 0);
// address (dotted IPv4; "0.0.0.0" for every interface) and port.
sockaddr_in ipv4Address(const std::string& address, int port);
// A TCP socket bound to address and listening, or an empty descriptor when either failed.
// socketFlags go with SOCK_STREAM: close-on-exec unless told otherwise (0: inheritable).
platform::FileDescriptor listeningSocket(const sockaddr_in& address, int socketFlags = SOCK_CLOEXEC);
// True when something accepts a TCP connection at address.
bool accepts(const sockaddr_in& address);

}  // namespace vlx::test
