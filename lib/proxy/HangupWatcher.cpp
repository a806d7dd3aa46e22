#include "proxy/HangupWatcher.h"

#include <sys/epoll.h>
#include <unistd.h>

namespace vlx {

HangupWatcher::HangupWatcher(asio::io_context& context) : events_(context) {
    // Made now: when the process later runs out of descriptors, watching just stops.
    const int fd = ::epoll_create1(EPOLL_CLOEXEC);
    if (fd < 0) return;
    std::error_code error;
    events_.assign(fd, error);
    if (error) ::close(fd);
}

bool HangupWatcher::watch(int fd, IListener& listener) {
    if (!events_.is_open()) return false;
    // Only the hang-up, never readable data; errors and full hang-ups always count.
    epoll_event event{};
    event.events = EPOLLRDHUP | EPOLLONESHOT;
    event.data.ptr = &listener;
    if (::epoll_ctl(events_.native_handle(), EPOLL_CTL_ADD, fd, &event) != 0) return false;
    waitForEvents();
    return true;
}

void HangupWatcher::close() {
    std::error_code ignored;
    events_.close(ignored);
}

void HangupWatcher::waitForEvents() {
    if (waiting_) return;
    waiting_ = true;
    events_.async_wait(asio::posix::descriptor_base::wait_read, [this](const std::error_code& error) {
        waiting_ = false;
        if (error || !events_.is_open()) return;
        dispatch();
    });
}

void HangupWatcher::dispatch() {
    // One event at a time: a listener may close sockets whose events are also pending.
    for (;;) {
        epoll_event event{};
        if (::epoll_wait(events_.native_handle(), &event, 1, 0) != 1) break;
        static_cast<IListener*>(event.data.ptr)->onHangup((event.events & EPOLLERR) != 0);
    }
    waitForEvents();
}

}  // namespace vlx
