#pragma once

#include <optional>
#include <thread>

#include <asio.hpp>

#include "platform/files/FileDescriptor.h"
#include "proxy/BufferPool.h"
#include "proxy/ConnectionRegistry.h"
#include "proxy/ConnectionSettings.h"
#include "proxy/HangupWatcher.h"

namespace vlx {

// One event-loop thread of the local proxy with its own io_context and buffer pool.
// Every connection pair it is given lives on it alone, so their state takes no lock.
class EventLoop {
public:
    explicit EventLoop(const ConnectionSettings& settings);
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // Starts the loop's thread.
    void run();
    // Starts serving an accepted client socket on this loop.
    using Serve = void (*)(EventLoop& loop, asio::ip::tcp::socket client);
    // Serves an accepted client socket on this loop with serve; callable from any thread.
    void adopt(platform::FileDescriptor client, Serve serve);
    // Closes every connection of this loop, lets the loop finish and joins its thread.
    // Blocks; never call it on this loop's own thread.
    void shutdown();

    asio::io_context& context() { return context_; }
    BufferPool& pool() { return pool_; }
    HangupWatcher& hangups() { return hangups_; }
    const ConnectionSettings& settings() const { return settings_; }

    // The loop's live connections (loop thread only).
    ConnectionRegistry& connections() { return connections_; }
    // Called when buffers may have been given back: once the pool has freed enough
    // blocks, the allocator is asked a moment later to return free memory to the system.
    void buffersReleased();

private:
    void serve(platform::FileDescriptor client, Serve serve);
    // After an exception left a handler: closes the connection it ran for, if known, and logs.
    void handlerFailed(const char* what) noexcept;

    const ConnectionSettings& settings_;
    BufferPool pool_;  // before the context: handlers destroyed with the context give blocks back
    // Sockets are only ever touched on this loop's thread, so their I/O needs no lock.
    asio::io_context context_{ASIO_CONCURRENCY_HINT_UNSAFE_IO};
    // Makes the loop's reactor (its epoll, eventfd and timerfd descriptors) now: made on
    // first use instead, it would throw when the process has run out of descriptors.
    asio::steady_timer reactorAnchor_{context_};
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    HangupWatcher hangups_{context_};
    asio::steady_timer trimTimer_{context_};
    bool trimArmed_ = false;
    std::thread thread_;
    ConnectionRegistry connections_;
    bool stopping_ = false;
};

}  // namespace vlx
