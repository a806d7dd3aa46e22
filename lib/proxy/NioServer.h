#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/ILogger.h"
#include "proxy/ProxyTuning.h"

namespace vlx {

class ConnectionAcceptor;
class EventLoop;
struct ConnectionSettings;

// The local HTTP proxy: listens on every IPv4 interface at the given port, serves this
// machine and the devices on the networks of its interfaces that are up (any other source
// is closed unread), and relays each of their requests and CONNECT tunnels to the remote
// proxy with Basic proxy authorization, on one event-loop thread per processor core.
// Started once; a new attempt makes a new server.
class NioServer {
public:
    explicit NioServer(std::shared_ptr<ILogger> logger, ProxyTuning tuning = {});
    // Stops a running server.
    ~NioServer();
    NioServer(const NioServer&) = delete;
    NioServer& operator=(const NioServer&) = delete;

    // Binds and listens, blocking until the socket listens. Throws VlxException (whose
    // localizedDescription says why) when a port is outside 1-65535 or binding fails;
    // both cases log "✗ Failed to start local server: " with the reason.
    void start(int port, const std::string& server, int serverPort, const std::string& username,
               const std::string& password);
    // Closes the listening socket and every connection and ends the loop threads,
    // blocking until done. Never throws. Not to be called on a loop thread.
    void stop();
    // True while the listening socket is open.
    bool running() const;
    // Bytes that the connections hold in buffers now (for diagnostics and tests).
    size_t bufferedBytes() const;

private:
    [[noreturn]] void startFailed(const std::error_code& error, const std::string& description);

    std::shared_ptr<ILogger> logger_;
    ProxyTuning tuning_;
    int port_ = 40440;
    std::string upstreamHost_;
    int upstreamPort_ = 0;
    std::string username_;
    std::string password_;
    std::optional<std::string> authHeader_;

    std::unique_ptr<ConnectionSettings> settings_;   // what every connection reads
    std::vector<std::unique_ptr<EventLoop>> group_;  // one loop per core
    std::unique_ptr<ConnectionAcceptor> channel_;    // the listening socket, on the first loop
    bool started_ = false;
    bool stopped_ = false;
};

}  // namespace vlx
