#pragma once

// A standard header before Asio's: Asio picks its handler allocator from the standard
// library's macros, and a translation unit that met Asio first would free with another.
#include <system_error>

#include <asio.hpp>

namespace vlx {

// Notices, for one event loop, when the peer of a socket that is not being read resets
// it or ends its output. The loop's own readiness waits cannot tell: a socket with unread
// bytes is readable whether or not its peer is still there. Loop thread only.
class HangupWatcher {
public:
    class IListener {
    public:
        virtual ~IListener() = default;
        // The peer hung up; reset is true when the connection failed (a reset).
        virtual void onHangup(bool reset) = 0;
    };

    explicit HangupWatcher(asio::io_context& context);
    HangupWatcher(const HangupWatcher&) = delete;
    HangupWatcher& operator=(const HangupWatcher&) = delete;

    // Tells listener once when the peer of socket fd hangs up. The listener must stay
    // valid until then or until fd is closed (which ends the watch). False when it cannot.
    bool watch(int fd, IListener& listener);
    // Stops watching anything; the loop may then run out of work.
    void close();

private:
    void waitForEvents();
    void dispatch();

    asio::posix::stream_descriptor events_;  // an epoll instance of our own
    bool waiting_ = false;
};

}  // namespace vlx
