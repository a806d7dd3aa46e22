#pragma once

#include <memory>
#include <optional>
#include <system_error>

#include <asio.hpp>

namespace vlx {

class EventLoop;

// The connection to the remote proxy for one client connection, on the client's event
// loop: resolves and connects with a 10-second time-out, then reports readiness to its
// ProxyHandler. It refers to that handler weakly: when the client side has gone, the
// upstream connection closes at once.
class UpstreamHandler : public std::enable_shared_from_this<UpstreamHandler> {
public:
    // The side that owns the connection, told of its outcome and readiness on the loop.
    class Listener {
    public:
        virtual bool closed() const = 0;
        virtual void onUpstreamConnected() = 0;
        virtual void onUpstreamConnectFailed(const std::error_code& error) = 0;
        virtual void onUpstreamReady(bool forWriting, const std::error_code& error) = 0;

    protected:
        ~Listener() = default;
    };

    UpstreamHandler(EventLoop& loop, std::weak_ptr<Listener> listener);
    UpstreamHandler(const UpstreamHandler&) = delete;
    UpstreamHandler& operator=(const UpstreamHandler&) = delete;

    // Opens the connection; the outcome reaches the ProxyHandler.
    void connect();
    // Waits until the connection can be read or written, then tells the ProxyHandler.
    void wait(bool forWriting);
    void close();
    asio::ip::tcp::socket& socket() { return socket_; }

private:
    // Connects to endpoint; on failure the resolved endpoint at index next is tried.
    void connectTo(const asio::ip::tcp::endpoint& endpoint, size_t next);
    void onConnected(const std::error_code& error, size_t next);
    void fail(std::error_code error);
    // Registers the connected socket with the loop anew, without the connect's write interest.
    std::error_code forgetWriteInterest();

    EventLoop& loop_;
    std::weak_ptr<Listener> proxyHandler_;
    asio::ip::tcp::socket socket_;
    asio::ip::tcp protocol_ = asio::ip::tcp::v4();  // of the endpoint being connected to
    asio::steady_timer timer_;
    std::optional<asio::ip::tcp::resolver> resolver_;
    asio::ip::tcp::resolver::results_type endpoints_;
    bool timedOut_ = false;
    bool connecting_ = false;
    bool closed_ = false;
};

}  // namespace vlx
