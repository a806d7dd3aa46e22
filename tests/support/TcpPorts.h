#pragma once

#include <chrono>

namespace vlx::test {

// A TCP port on 127.0.0.1 that was free a moment ago.
int freeTcpPort();

// True once something accepts connections on 127.0.0.1:port, false after timeout.
bool waitUntilAccepting(int port, std::chrono::milliseconds timeout);

} // namespace vlx::test
