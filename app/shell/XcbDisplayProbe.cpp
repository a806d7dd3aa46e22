/*
 * Tries an X connection on a detached thread and waits up to the limit on a condition variable for
 * the result. It returns why the display cannot be used, or nothing when it opened. The shared
 * Attempt keeps the mutex, condition and result alive for whichever side finishes last.
 */
#include "app/shell/XcbDisplayProbe.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <xcb/xcb.h>

namespace vlx {

namespace {
struct Attempt {
    std::mutex mutex;
    std::condition_variable ended;
    std::optional<int> error;
};

std::string words(int error) {
    switch (error) {
    case XCB_CONN_CLOSED_PARSE_ERR: return "it is not a display name";
    case XCB_CONN_CLOSED_INVALID_SCREEN: return "it has no such screen";
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT: return "out of memory";
    default: return "no X server answered there, or it refused or closed the connection";
    }
}
}  // namespace

std::optional<std::string> XcbDisplayProbe::whyNotOpened(const std::string& display) const {
    auto attempt = std::make_shared<Attempt>();
    // Its own thread, since xcb_connect has no time limit; it owns what it touches.
    std::thread([attempt, display] {
        int screen = 0;
        xcb_connection_t* connection = xcb_connect(display.c_str(), &screen);
        const int error = xcb_connection_has_error(connection);
        xcb_disconnect(connection);
        std::lock_guard lock(attempt->mutex);
        // The result is stored under the lock, so the waiter's predicate sees it when woken. An
        // error of zero means the connection opened.
        attempt->error = error;
        attempt->ended.notify_all();
    }).detach();
    std::unique_lock lock(attempt->mutex);
    if (!attempt->ended.wait_for(lock, limit_, [&] { return attempt->error.has_value(); })) {
        // Rounds the limit to tenths of a second. For example, 5000 ms gives 50 tenths, shown as
        // "5 s", and 1250 ms gives 13, shown as "1.3 s".
        const auto tenths = (limit_.count() + 50) / 100;
        return "did not answer within " + std::to_string(tenths / 10) +
               (tenths % 10 ? "." + std::to_string(tenths % 10) : std::string()) + " s";
    }
    if (*attempt->error == 0) return std::nullopt;
    return "cannot be opened: " + words(*attempt->error);
}

}  // namespace vlx
