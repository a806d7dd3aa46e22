/*
 * Judges from the kernel's send queue whether the peer has taken everything, failed, or stalled
 * past the limit since the last shrink seen.
 */
#include "proxy/SendQueueDrain.h"

#include <sys/socket.h>

#include "proxy/SocketCalls.h"

namespace vlx {

SendQueueDrain::SendQueueDrain(asio::io_context& context, int fd, std::chrono::milliseconds limit)
    : timer_(context), fd_(fd), limit_(limit), queued_(SocketCalls::unsentInKernel(fd)), since_(Clock::now()) {}

bool SendQueueDrain::over() {
    const size_t queued = SocketCalls::unsentInKernel(fd_);
    if (queued == 0) return true;
    // A connection that failed (its peer reset it) will never take the rest.
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return true;
    const Clock::time_point now = Clock::now();
    // Only a shrink restarts the clock; a steady or growing queue keeps counting toward the limit.
    if (queued < queued_) {
        queued_ = queued;
        since_ = now;
    }
    return now - since_ >= limit_;
}

}  // namespace vlx
