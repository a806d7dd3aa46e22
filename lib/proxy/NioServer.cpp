/*
 * Starts and stops the local proxy. start checks both ports, fills one ConnectionSettings that
 * every event loop reads, starts one EventLoop per usable core, then opens the ConnectionAcceptor
 * over that group; stop closes the acceptor before shutting the loops down. started_ makes start a
 * one-time call, stopped_ makes stop run its work once, and the destructor stops only a server
 * that was started.
 */
#include "proxy/NioServer.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <openssl/evp.h>

#include "core/Error.h"
#include "core/LocalProxyAddress.h"
#include "proxy/ConnectionAcceptor.h"
#include "proxy/ConnectionSettings.h"
#include "proxy/EventLoop.h"

namespace vlx {

namespace {

std::string base64(const std::string& text) {
    // Base64 takes four characters per started group of three bytes, plus one for the NUL that
    // EVP_EncodeBlock writes: "user:pw" (7 bytes) needs 12 characters in a 13-byte buffer.
    std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    // The returned count leaves out the NUL, so resizing drops it.
    out.resize(static_cast<size_t>(n));
    return out;
}

// Active processor cores this process may run on.
size_t activeCores() {
    cpu_set_t set;
    // The affinity mask counts only cores this process may be scheduled on; when it cannot be
    // read, the online-processor count is used, and at least 1 is returned.
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<size_t>(CPU_COUNT(&set));
    long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<size_t>(online) : 1;
}

// Each tunnel pipe costs two descriptors; the top quarter of the process's descriptors is
// left to accepted and upstream connections, which then simply relay without a pipe.
int pipeDescriptorCeiling() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1 << 20;
    // The soft limit is capped at 2^30 before three quarters are taken, so the result fits in an
    // int: a soft limit of 1,024 gives 768, while an unreadable or unlimited one gives 1<<20.
    return static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 30) / 4 * 3);
}

}  // namespace

NioServer::NioServer(std::shared_ptr<ILogger> logger, ProxyTuning tuning)
    : logger_(std::move(logger)), tuning_(tuning) {}

NioServer::~NioServer() {
    if (started_ && !stopped_) stop();
}

bool NioServer::running() const { return channel_ && channel_->listening(); }

size_t NioServer::bufferedBytes() const { return settings_ ? settings_->budget->used() : 0; }

void NioServer::start(int port, const std::string& server, int serverPort, const std::string& username,
                      const std::string& password) {
    if (started_) throw VlxException(Error("vlx", EALREADY, "The local server was already started"));
    started_ = true;
    port_ = port;
    upstreamHost_ = server;
    upstreamPort_ = serverPort;
    username_ = username;
    password_ = password;
    // Without a username no header is made, and authorizationLine below stays empty.
    if (!username_.empty()) authHeader_ = "Proxy-Authorization: Basic " + base64(username_ + ":" + password_);

    logger_->logMessage("Starting vantrel local server on port " + std::to_string(port_));
    // A port outside 1-65535 would be truncated by the socket layer into another one.
    if (!LocalProxyAddress::validPort(port_) || !LocalProxyAddress::validPort(upstreamPort_)) {
        // Names the listening port when that is the invalid one, else the upstream port;
        // startFailed throws, so nothing below runs.
        const int bad = LocalProxyAddress::validPort(port_) ? upstreamPort_ : port_;
        startFailed(std::make_error_code(std::errc::invalid_argument),
                    "Invalid port " + std::to_string(bad) + ": ports are 1-65535");
    }

    settings_ = std::make_unique<ConnectionSettings>();
    settings_->upstreamHost = upstreamHost_;
    settings_->upstreamPort = upstreamPort_;
    std::error_code notLiteral;
    // Only a host that parses as a literal IP address fills upstreamAddress; a host name leaves it
    // unset.
    auto literal = asio::ip::make_address(upstreamHost_, notLiteral);
    if (!notLiteral) settings_->upstreamAddress = literal;
    settings_->authorizationLine = authHeader_ ? *authHeader_ + "\r\n" : std::string();
    settings_->pac = std::make_unique<PacAnswers>(port_, logger_);
    settings_->logger = logger_;
    settings_->tuning = tuning_;
    settings_->pipeDescriptorCeiling = pipeDescriptorCeiling();
    settings_->budget = std::make_unique<MemoryBudget>(tuning_.memoryBudget);

    const size_t threads = activeCores();
    // The settings are complete before any loop is built from them, and every loop exists before
    // any of them runs.
    for (size_t i = 0; i < threads; ++i) group_.push_back(std::make_unique<EventLoop>(*settings_));
    for (auto& loop : group_) loop->run();

    channel_ = std::make_unique<ConnectionAcceptor>(group_, logger_);
    if (auto error = channel_->listen(port_)) startFailed(error, error.message());
    channel_->start();
    logger_->logMessage("✓ vantrel local server ready on port " + std::to_string(port_));
}

void NioServer::startFailed(const std::error_code& error, const std::string& description) {
    logger_->logMessage("✗ Failed to start local server: " + description);
    throw VlxException(Error(error.category().name(), error.value(), description));
}

void NioServer::stop() {
    if (!stopped_) {
        stopped_ = true;
        try {
            if (channel_ && channel_->listening()) {
                // A close failure is turned into an exception so that the catch below logs it and
                // stop itself does not throw.
                if (auto error = channel_->close()) throw std::system_error(error);
            }
            // Every connection of every loop closes; then the loop threads end.
            for (auto& loop : group_) loop->shutdown();
        } catch (const std::exception& e) {
            logger_->logMessage(std::string("Error shutting down: ") + e.what());
        }
    }
    // Logged on every call, repeated ones included.
    logger_->logMessage("local server stopped");
}

}  // namespace vlx
