#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include <asio.hpp>

#include "core/ILogger.h"
#include "core/LogRateLimiter.h"
#include "proxy/SourceCheck.h"
#include "proxy/SpareDescriptor.h"

namespace vlx {

class EventLoop;

// The local proxy's listening socket, run on the first event loop: it accepts in batches
// and hands each connection to the next loop in turn. Out of descriptors, it takes the
// waiting connections off the queue with its spare descriptor, closes them and pauses
// instead of spinning; the failure is logged at most once a minute, however often it
// recurs. When the spare cannot be had back, accepting pauses until it can, and a client
// accepted meanwhile gets a close, its slot becoming the spare. A client that is neither
// this machine nor on one of its networks is closed before a byte of it is read; the
// refusal is logged with its address at most once a minute.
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
    // Closes a client the proxy does not serve, unread.
    void refuse(int fd, std::uint32_t address);
    // Has the spare descriptor back when it is missing; false (logged) when none is free.
    bool keepSpare();
    // Accepting resumes a moment later, once the spare is had back.
    void pauseAccepting();

    const std::vector<std::unique_ptr<EventLoop>>& group_;
    std::shared_ptr<ILogger> logger_;
    asio::ip::tcp::acceptor socket_;
    asio::steady_timer retry_;
    SpareDescriptor& spare_;
    SourceCheck sources_;
    LogRateLimiter acceptFailed_;
    LogRateLimiter refused_;
    LogRateLimiter spareFailed_;
    size_t nextLoop_ = 0;
    std::atomic<bool> listening_{false};
};

}  // namespace vlx
