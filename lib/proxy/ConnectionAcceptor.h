#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include <asio.hpp>

#include "core/ILogger.h"
#include "core/LogRateLimiter.h"
#include "platform/files/FileDescriptor.h"

namespace vlx {

class EventLoop;

// The local proxy's listening socket, run on the first event loop: it accepts in batches
// and hands each connection to the next loop in turn. Out of descriptors, it takes the
// waiting connections off the queue, closes them and pauses instead of spinning; the
// failure is logged at most once a minute, however often it recurs.
class ConnectionAcceptor {
public:
    ConnectionAcceptor(const std::vector<std::unique_ptr<EventLoop>>& group, std::shared_ptr<ILogger> logger);
    ConnectionAcceptor(const ConnectionAcceptor&) = delete;
    ConnectionAcceptor& operator=(const ConnectionAcceptor&) = delete;

    // Binds every IPv4 interface at port and listens; the error when it cannot.
    std::error_code listen(int port);
    // Starts accepting.
    void start();
    // Closes the listening socket on its loop and waits for that. Never on a loop thread.
    std::error_code close();
    bool listening() const { return listening_.load(); }

private:
    void acceptNext();
    void acceptReady(const std::error_code& error);
    void acceptExhausted(int error);

    const std::vector<std::unique_ptr<EventLoop>>& group_;
    std::shared_ptr<ILogger> logger_;
    asio::ip::tcp::acceptor socket_;
    asio::steady_timer retry_;
    platform::FileDescriptor spareDescriptor_;
    LogRateLimiter acceptFailed_;
    size_t nextLoop_ = 0;
    std::atomic<bool> listening_{false};
};

}  // namespace vlx
