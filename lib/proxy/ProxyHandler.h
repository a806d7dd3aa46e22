#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <system_error>

#include <asio.hpp>

#include "core/LogRateLimiter.h"
#include "proxy/ConnectionRegistry.h"
#include "proxy/HangupWatcher.h"
#include "proxy/PairTimeouts.h"
#include "proxy/ProxySession.h"
#include "proxy/SendQueueDrain.h"
#include "proxy/SpliceTunnel.h"
#include "proxy/UpstreamHandler.h"

namespace vlx {

class EventLoop;

// Serves one accepted client connection on its event loop: answers the PAC paths,
// opens the one upstream connection to the remote proxy, and moves bytes between the
// two as its ProxySession allows: reads of up to 16 chunks per turn, one gathered write
// per side, reading paused while the other side's unsent bytes are above the mark or
// the process's buffer budget is spent. An open tunnel's bytes go through its
// SpliceTunnel instead; its PairTimeouts time the client and the remote. It notices a
// peer's reset on a side it is not reading. A pair that ends with a reset of the client's
// side, or while the client may still send, lets the client take what it has been
// written first.
class ProxyHandler final : public std::enable_shared_from_this<ProxyHandler>,
                     public ConnectionRegistry::Member,
                     public UpstreamHandler::Listener {
public:
    using Side = ProxySession::Side;

    // Serves an accepted client connection on loop until it closes.
    static void serve(EventLoop& loop, asio::ip::tcp::socket client);

    ProxyHandler(EventLoop& loop, asio::ip::tcp::socket client);
    ~ProxyHandler();
    ProxyHandler(const ProxyHandler&) = delete;
    ProxyHandler& operator=(const ProxyHandler&) = delete;

    // Starts reading the client's first bytes.
    void start();
    // Closes both connections at once; nothing more happens on this pair. The handler may
    // be destroyed when this returns.
    void close() override;
    bool closed() const override { return closed_; }

    // Called by the UpstreamHandler, on this loop.
    void onUpstreamConnected() override;
    void onUpstreamConnectFailed(const std::error_code& error) override;
    void onUpstreamReady(bool forWriting, const std::error_code& error) override {
        onReady(Side::upstream, forWriting, error);
    }

private:
    friend class SpliceTunnel;
    friend class PairTimeouts;

    // Reads made on one connection per event-loop turn, so that one busy peer cannot
    // starve the other connections of its loop.
    static constexpr int maxReadsPerTurn = 16;

    // Reports a hang-up of one side's peer to the handler.
    class HangupSlot : public HangupWatcher::IListener {
    public:
        HangupSlot(ProxyHandler& handler, Side side) : handler_(handler), side_(side) {}
        void onHangup(bool reset) override { handler_.onHangup(side_, reset); }

    private:
        ProxyHandler& handler_;
        Side side_;
    };

    // What the pair keeps for each side's connection.
    struct SideState {
        SideState(ProxyHandler& handler, Side side) : hangupSlot(handler, side) {}

        HangupSlot hangupSlot;
        bool waiting[2] = {};  // [forWriting]
        bool watched = false;  // a hang-up watch is set
        bool hungUp = false;   // the peer ended its output, seen before its end was read
    };

    static Side other(Side side) { return side == Side::client ? Side::upstream : Side::client; }

    SideState& state(Side side) { return sides_[side == Side::upstream]; }
    const SideState& state(Side side) const { return sides_[side == Side::upstream]; }
    void onReady(Side side, bool forWriting, const std::error_code& error);
    void processInitialRequest();
    void connectToUpstream();
    void readFrom(Side side);
    void readBuffered(Side side);
    bool flush(Side side);
    // After a write to side that failed with error: waits for the socket when it is only
    // full, else the pair fails. True while the pair lives.
    bool waitOrFail(Side side, const std::error_code& error);
    void pump();
    void wait(Side side, bool forWriting);
    void fail(Side side, const std::error_code& error);
    void abortOnClose(Side side);
    // Ends the pair, with a reset of the client's side or not, once the client has taken
    // every byte written to it (or has taken none for the drain time-out, or has reset);
    // nothing more moves meanwhile.
    void closeClientOnceDrained(bool reset);
    void awaitClientDrained();
    int descriptor(Side side);
    void discardClientInput();
    void watchHangups();
    void onHangup(Side side, bool reset);
    bool ended(Side side) const { return session_.inputEnded(side) || state(side).hungUp; }
    void wrote(Side side, size_t n) { timeouts_.wrote(side, n); }
    void logFloodable(LogRateLimiter& limiter, const std::string& message);

    EventLoop& loop_;
    asio::ip::tcp::socket client_;
    std::shared_ptr<UpstreamHandler> upstream_;
    std::shared_ptr<ProxyHandler> keepAlive_;  // set from start() until close()
    ProxySession session_;
    PairTimeouts timeouts_;
    SpliceTunnel tunnel_{*this};
    SideState sides_[2] = {{*this, Side::client}, {*this, Side::upstream}};
    std::unique_ptr<SendQueueDrain> drain_;  // made when the client's close waits for it
    bool upstreamUp_ = false;
    bool closed_ = false;
};

}  // namespace vlx
