#include "proxy/NioServer.h"

#include <cerrno>
#include <cstring>
#include <future>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>

#include "core/Error.h"

namespace vlx {

namespace {

constexpr int listenBacklog = 1024;
constexpr int acceptsPerTurn = 64;

std::string base64(const std::string& text) {
    std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

// Active processor cores this process may run on.
size_t activeCores() {
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<size_t>(CPU_COUNT(&set));
    long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<size_t>(online) : 1;
}

bool validPort(int port) { return port >= 1 && port <= 65535; }

void configureAccepted(int fd) {
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

} // namespace

NioServer::NioServer(std::shared_ptr<ILogger> logger) : logger_(std::move(logger)) {}

NioServer::~NioServer() {
    if (started_ && !stopped_) stop();
}

void NioServer::start(int port, const std::string& server, int serverPort, const std::string& username,
                      const std::string& password) {
    if (started_) throw VlxException(Error("vlx", EALREADY, "The local server was already started"));
    started_ = true;
    port_ = port;
    upstreamHost_ = server;
    upstreamPort_ = serverPort;
    username_ = username;
    password_ = password;
    if (!username_.empty()) authHeader_ = "Proxy-Authorization: Basic " + base64(username_ + ":" + password_);

    logger_->logMessage("Starting vantrel local server on port " + std::to_string(port_));
    // A port outside 1-65535 would be truncated by the socket layer into another one.
    if (!validPort(port_) || !validPort(upstreamPort_)) {
        const int bad = validPort(port_) ? upstreamPort_ : port_;
        startFailed(std::make_error_code(std::errc::invalid_argument),
                    "Invalid port " + std::to_string(bad) + ": ports are 1-65535");
    }

    settings_.upstreamHost = upstreamHost_;
    settings_.upstreamPort = upstreamPort_;
    std::error_code parseError;
    auto literal = asio::ip::make_address(upstreamHost_, parseError);
    if (!parseError) settings_.upstreamAddress = literal;
    settings_.authorizationLine = authHeader_ ? *authHeader_ + "\r\n" : std::string();
    settings_.localPort = port_;
    settings_.logger = logger_;

    const size_t threads = activeCores();
    for (size_t i = 0; i < threads; ++i) group_.push_back(std::make_unique<EventLoop>(settings_));
    for (auto& loop : group_) loop->run();

    auto& context = group_.front()->context();
    channel_.emplace(context);
    acceptRetry_.emplace(context);
    std::error_code error;
    const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::any(), static_cast<unsigned short>(port_));
    channel_->open(endpoint.protocol(), error);
    if (!error) ::fcntl(channel_->native_handle(), F_SETFD, FD_CLOEXEC);
    if (!error) channel_->set_option(asio::socket_base::reuse_address(true), error);
    if (!error) channel_->set_option(asio::socket_base::keep_alive(true), error);
    if (!error) channel_->non_blocking(true, error);
    if (!error) channel_->bind(endpoint, error);
    if (!error) channel_->listen(listenBacklog, error);
    if (error) {
        std::error_code ignored;
        channel_->close(ignored);
        channel_.reset();
        startFailed(error, error.message());
    }
    spareDescriptor_.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    listening_ = true;
    asio::post(context, [this] { acceptNext(); });
    logger_->logMessage("✓ vantrel local server ready on port " + std::to_string(port_));
}

void NioServer::startFailed(const std::error_code& error, const std::string& description) {
    logger_->logMessage("✗ Failed to start local server: " + description);
    throw VlxException(Error(error.category().name(), error.value(), description));
}

void NioServer::stop() {
    stopped_ = true;
    try {
        if (channel_) {
            std::promise<std::error_code> closed;
            asio::post(group_.front()->context(), [this, &closed] {
                std::error_code error;
                acceptRetry_->cancel();
                channel_->close(error);
                listening_ = false;
                closed.set_value(error);
            });
            if (auto error = closed.get_future().get()) throw std::system_error(error);
        }
        // Every connection of every loop closes; then the loop threads end.
        for (auto& loop : group_) loop->shutdown();
    } catch (const std::exception& e) {
        logger_->logMessage(std::string("Error shutting down: ") + e.what());
    }
    logger_->logMessage("local server stopped");
}

void NioServer::acceptNext() {
    if (!channel_->is_open()) return;
    channel_->async_wait(asio::socket_base::wait_read, [this](const std::error_code& error) { acceptReady(error); });
}

void NioServer::acceptReady(const std::error_code& error) {
    if (error || !channel_->is_open()) return;
    for (int i = 0; i < acceptsPerTurn; ++i) {
        int fd = ::accept4(channel_->native_handle(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            acceptFailing_ = false;
            configureAccepted(fd);
            group_[nextLoop_]->adopt(platform::FileDescriptor(fd));
            nextLoop_ = (nextLoop_ + 1) % group_.size();
            continue;
        }
        const int err = errno;
        if (err == EAGAIN || err == EWOULDBLOCK) break;
        if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
            acceptExhausted(err);
            return;
        }
        // EINTR, ECONNABORTED and the network errors Linux passes on from accept: the
        // connection is gone, the next one may be fine.
    }
    acceptNext();
}

void NioServer::acceptExhausted(int error) {
    if (!acceptFailing_) {
        logger_->logMessage(std::string("Failed to accept a connection: ") + std::strerror(error));
        acceptFailing_ = true;
    }
    // Out of descriptors, the listening socket stays readable and a plain retry would spin.
    // The spare descriptor is given up to take the waiting connections off the queue and
    // close them, so their clients see a close instead of hanging; then accepting pauses.
    spareDescriptor_.reset();
    for (int i = 0; i < listenBacklog; ++i) {
        int fd = ::accept4(channel_->native_handle(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) break;
        ::close(fd);
    }
    spareDescriptor_.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    acceptRetry_->expires_after(std::chrono::milliseconds(100));
    acceptRetry_->async_wait([this](const std::error_code& error) {
        if (!error) acceptNext();
    });
}

} // namespace vlx
