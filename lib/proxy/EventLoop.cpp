#include "proxy/EventLoop.h"

#include <atomic>
#include <chrono>

#include <malloc.h>
#include <pthread.h>
#include <signal.h>

namespace vlx {

namespace {

// Freed blocks (16 KiB each) that make a trim worth its cost.
constexpr size_t blocksWorthTrimming = 64;
constexpr auto trimDelay = std::chrono::seconds(1);

// Gives free heap memory back to the system, at most once a second for the whole process
// (a trim walks every arena, which is not free either); false when it was too soon.
bool trimHeap() {
    static std::atomic<std::chrono::steady_clock::rep> lastTrim{0};
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    auto last = lastTrim.load();
    const auto interval = std::chrono::duration_cast<std::chrono::steady_clock::duration>(trimDelay).count();
    if (last != 0 && now - last < interval) return false;
    if (!lastTrim.compare_exchange_strong(last, now)) return false;
    ::malloc_trim(0);
    return true;
}

}  // namespace

EventLoop::EventLoop(const ConnectionSettings& settings)
    : settings_(settings),
      pool_(settings.tuning.idleBlocksPerLoop, settings.budget.get()),
      work_(context_.get_executor()) {}

EventLoop::~EventLoop() {
    if (thread_.joinable()) shutdown();
}

void EventLoop::run() {
    thread_ = std::thread([this] {
        // splice(2) has no MSG_NOSIGNAL: a peer gone mid-write would raise SIGPIPE and end
        // the process. Blocked on this thread, the signal stays pending and harmless; the
        // write still fails with EPIPE.
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
        // A handler that throws costs its own connection, never the loop.
        for (;;) {
            try {
                context_.run();
                return;
            } catch (const std::exception& e) {
                handlerFailed(e.what());
            } catch (...) {
                handlerFailed("unknown exception");
            }
        }
    });
}

void EventLoop::handlerFailed(const char* what) noexcept {
    // Left open, the connection would hold both its peers and their descriptors until the
    // server stops: nothing of it would run again.
    ConnectionRegistry::Member* failed = connections_.takeFaulted();
    try {
        const std::string line = std::string("local server handler error: ") + what +
                                 (failed ? "; its connection is closed" : "");
        if (auto admitted = settings_.floodable->handlerFailed.admit(line)) settings_.logger->logMessage(*admitted);
    } catch (...) {
        // The log itself failed; the connection is closed all the same.
    }
    if (!failed) return;
    try {
        failed->close();
    } catch (...) {
        // At least the loop no longer lists it, so that stopping does not wait on it.
        connections_.remove(*failed);
    }
}

void EventLoop::adopt(platform::FileDescriptor client, Serve serve) {
    asio::post(context_, [this, serve, client = std::move(client)]() mutable { this->serve(std::move(client), serve); });
}

void EventLoop::serve(platform::FileDescriptor client, Serve serve) {
    if (stopping_) return;
    asio::ip::tcp::socket socket(context_);
    std::error_code ec;
    socket.assign(asio::ip::tcp::v4(), client.get(), ec);
    if (ec) return;
    client.release();
    serve(*this, std::move(socket));
}

void EventLoop::shutdown() {
    asio::post(context_, [this] {
        stopping_ = true;
        trimTimer_.cancel();
        connections_.closeAll();
        hangups_.close();
        work_.reset();
    });
    if (thread_.joinable()) thread_.join();
}

void EventLoop::buffersReleased() {
    // Without this, glibc keeps a burst's freed blocks in the loop thread's arena for good.
    if (trimArmed_ || stopping_ || pool_.freedBlocks() < blocksWorthTrimming) return;
    trimArmed_ = true;
    trimTimer_.expires_after(trimDelay);
    trimTimer_.async_wait([this](const std::error_code& error) {
        trimArmed_ = false;
        if (error) return;
        // Another loop's trim came too shortly before: this one follows a moment later.
        if (!trimHeap()) {
            buffersReleased();
            return;
        }
        pool_.takeFreedBlocks();
    });
}

}  // namespace vlx
