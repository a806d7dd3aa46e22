#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
// A standard header before Asio's (see HangupWatcher.h).
#include <system_error>

#include <asio.hpp>

namespace vlx {

// Waits, on the loop and without blocking, until the peer of a socket has taken every
// byte written to it (the kernel's send queue is empty), the connection has failed, or
// the peer has taken none of them for the limit. The kernel signals no such moment: the
// queue is looked at with a timer, soon at first, then less often. Loop thread only.
class SendQueueDrain {
public:
    using Clock = std::chrono::steady_clock;

    SendQueueDrain(asio::io_context& context, int fd, std::chrono::milliseconds limit);

    // Nothing is left to wait for (the wait ended one of the ways above).
    bool over();
    // Calls onLook() on the loop when it is time to ask over() again.
    template <class OnLook>
    void wait(OnLook onLook) {
        timer_.expires_after(interval_);
        interval_ = std::min<Clock::duration>(interval_ * 2, maxInterval);
        timer_.async_wait([onLook = std::move(onLook)](const std::error_code& error) mutable {
            if (!error) onLook();
        });
    }
    void cancel() { timer_.cancel(); }

private:
    static constexpr Clock::duration maxInterval = std::chrono::milliseconds(100);

    asio::steady_timer timer_;
    int fd_;
    Clock::duration limit_;
    size_t queued_;            // at the last look that found the peer taking
    Clock::time_point since_;  // that look
    Clock::duration interval_ = std::chrono::milliseconds(1);
};

}  // namespace vlx
