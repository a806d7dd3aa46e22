#pragma once

#include <cstddef>
#include <system_error>

#include <sys/types.h>

#include "proxy/SliceList.h"

namespace vlx {

// The system calls a connection pair makes on its sockets besides Asio's waits: one
// scattered read and one gathered write per call, and what the kernel knows of a socket.
class SocketCalls {
public:
    // Reads into space with one call: the bytes read, 0 at the end of input, -1 with errno set.
    static ssize_t readInto(int fd, const MutableSlices& space);
    // Writes out with one call that raises no SIGPIPE: the bytes written or -1 with errno set.
    static ssize_t sendGathered(int fd, const ConstSlices& out);
    // Bytes written to fd that its peer has not taken yet.
    static size_t unsentInKernel(int fd);
    // The error a reset left on fd; ECONNRESET when none is recorded.
    static std::error_code pendingError(int fd);
    // Closing fd will send a reset instead of an orderly end.
    static void resetOnClose(int fd);
    // Reads and drops what fd holds already (a bounded amount), without waiting.
    static void discardInput(int fd);
    // errno as an error code.
    static std::error_code lastError();
    // The call found nothing to do and would have had to wait for the socket.
    static bool wouldBlock(const std::error_code& error);
};

}  // namespace vlx
