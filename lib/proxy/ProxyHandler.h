#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <system_error>

#include <asio.hpp>

#include "core/LogRateLimiter.h"
#include "proxy/ConnectionRegistry.h"
#include "proxy/HangupWatcher.h"
#include "proxy/PairDeadline.h"
#include "proxy/ProxySession.h"
#include "proxy/UpstreamHandler.h"

namespace vlx {

class EventLoop;
class PipeRelay;

// Serves one accepted client connection on its event loop: answers the PAC paths,
// opens the one upstream connection to the remote proxy, and moves bytes between the
// two as its ProxySession allows: reads of up to 16 chunks per turn, one gathered write
// per side, reading paused while the other side's unsent bytes are above the mark or
// the process's buffer budget is spent. An open tunnel's bytes go through a pipe with
// splice(2) instead. It times the client's heads and bodies (408) and the remote's
// answers (504, or a cut once an answer has started), and notices a peer's reset on a
// side it is not reading.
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
    // Which time-out runs for the pair now.
    using Deadline = PairDeadline::Kind;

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
        // Out of line, where PipeRelay is complete.
        SideState(ProxyHandler& handler, Side side);
        ~SideState();

        HangupSlot hangupSlot;
        std::unique_ptr<PipeRelay> pipe;  // its tunnel bytes, made once bytes flow
        bool waiting[2] = {};             // [forWriting]
        bool watched = false;             // a hang-up watch is set
        bool hungUp = false;              // the peer ended its output, seen before its end was read
        bool noPipe = false;              // this direction stays on the buffered path
        bool pipeEnded = false;           // the end of input came through the pipe; passed on once it is empty
    };

    SideState& state(Side side) { return sides_[side == Side::upstream]; }
    const SideState& state(Side side) const { return sides_[side == Side::upstream]; }
    void onReady(Side side, bool forWriting, const std::error_code& error);
    void processInitialRequest();
    void connectToUpstream();
    void readFrom(Side side);
    void readBuffered(Side side);
    // Moves an established tunnel's bytes from side through its pipe, untouched.
    void relayThroughPipe(Side side);
    // Writes what the pipe from side holds to the other side; false when the pair failed.
    bool drainPipe(Side from);
    bool pipeEmpty(Side side) const;
    bool flush(Side side);
    // After a write to side that failed with error: waits for the socket when it is only
    // full, else the pair fails. True while the pair lives.
    bool waitOrFail(Side side, const std::error_code& error);
    void pump();
    void wait(Side side, bool forWriting);
    void fail(Side side, const std::error_code& error);
    void abortOnClose(Side side);
    int descriptor(Side side);
    void discardClientInput();
    void watchHangups();
    void onHangup(Side side, bool reset);
    void updateDeadline();
    // The client has ended its output and bytes it sent still wait for the remote.
    bool drainPending();
    uint64_t takenByUpstream();
    bool ended(Side side) const { return session_.inputEnded(side) || state(side).hungUp; }
    // A sign of progress for the time-outs after the head: bytes the remote took, bytes
    // the client sent or took, answers that ended.
    uint64_t progress();
    // The remote owes the rest of an answer and the pair waits for it, not for the client.
    bool awaitingAnswerRest() const;
    void wrote(Side side, size_t n);
    void onDeadline(PairDeadline::Alarm alarm);
    void expire(Deadline which);
    void logFloodable(LogRateLimiter& limiter, const std::string& message);

    EventLoop& loop_;
    asio::ip::tcp::socket client_;
    std::shared_ptr<UpstreamHandler> upstream_;
    std::shared_ptr<ProxyHandler> keepAlive_;  // set from start() until close()
    ProxySession session_;
    PairDeadline deadline_;
    uint64_t writtenUpstream_ = 0;  // bytes handed to the upstream socket
    uint64_t writtenClient_ = 0;    // bytes handed to the client socket
    SideState sides_[2] = {{*this, Side::client}, {*this, Side::upstream}};
    bool upstreamUp_ = false;
    bool closed_ = false;
};

}  // namespace vlx
