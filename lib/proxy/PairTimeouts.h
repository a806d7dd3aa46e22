#pragma once

#include <cstddef>
#include <cstdint>

#include <asio.hpp>

#include "proxy/PairDeadline.h"
#include "proxy/ProxySession.h"
#include "proxy/ProxyTuning.h"

namespace vlx {

class ProxyHandler;

// What a connection pair's time-outs mean: which one runs now (the client's head or
// body, the remote's answer, or a remote taking nothing from a client that has gone),
// the progress each counts, and what the pair does when one expires: 408 or 504 while
// an answer can still be given in order, else a close, with a reset for the side whose
// bytes are dropped or whose answer is cut. Loop thread only.
class PairTimeouts {
public:
    using Side = ProxySession::Side;

    PairTimeouts(ProxyHandler& handler, asio::io_context& context, const ProxyTuning& tuning);

    // Arms the time-out the pair waits on now, in place of the one armed.
    void update();
    void cancel() { deadline_.cancel(); }
    // n bytes were handed to side's socket.
    void wrote(Side side, size_t n) { (side == Side::upstream ? writtenUpstream_ : writtenClient_) += n; }

private:
    using Deadline = PairDeadline::Kind;

    void onDeadline(PairDeadline::Alarm alarm);
    void expire(Deadline which);
    // The client has ended its output and bytes it sent still wait for the remote.
    bool drainPending();
    uint64_t takenByUpstream();
    // A sign of progress for the time-outs after the head: bytes the remote took, bytes
    // the client sent or took, answers that ended.
    uint64_t progress();
    // The remote owes the rest of an answer and the pair waits for it, not for the client.
    bool awaitingAnswerRest() const;

    ProxyHandler& handler_;
    PairDeadline deadline_;
    uint64_t writtenUpstream_ = 0;  // bytes handed to the upstream socket
    uint64_t writtenClient_ = 0;    // bytes handed to the client socket
};

}  // namespace vlx
