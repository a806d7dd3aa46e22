#pragma once

#include <cstdint>
#include <system_error>

#include <asio.hpp>

#include "proxy/ProxyTuning.h"

namespace vlx {

// The one time-out a connection pair waits for at a time: a client head that does not
// complete, a request body that brings nothing, a remote that does not answer, or a
// remote that takes nothing more from a client that has gone. Loop thread only.
class PairDeadline {
public:
    enum class Kind { none, head, body, answer, drain };
    enum class Verdict { stale, progressed, expired };

    PairDeadline(asio::io_context& context, const ProxyTuning& tuning);

    Kind armed() const { return armed_; }
    // Arms the time-out for kind in place of the armed one (none only cancels); takenNow:
    // a count that grows with every sign of progress (bytes taken or received, answers). onExpiry(kind) runs on the loop when it fires.
    template <class OnExpiry>
    void arm(Kind kind, uint64_t takenNow, OnExpiry onExpiry) {
        if (!prepare(kind, takenNow)) return;
        timer_.async_wait([onExpiry = std::move(onExpiry), kind](const std::error_code& error) mutable {
            if (!error) onExpiry(kind);
        });
    }
    // Makes kind the armed time-out without touching the timer when that is enough: none
    // leaves a running timer to fire unheeded, and a body, answer or drain time-out whose
    // timer still runs keeps it (judged by progress when it fires, so it ends between one
    // and two periods after the last progress). Kept-alive requests then cost no timer or
    // system call each. False when kind needs arming.
    bool resume(Kind kind);
    // What a fired time-out for kind means now; it is disarmed unless stale.
    Verdict fired(Kind kind, uint64_t takenNow);
    void cancel();

private:
    // Sets the timer for kind; false when there is nothing to wait for.
    bool prepare(Kind kind, uint64_t takenNow);

    asio::steady_timer timer_;
    const ProxyTuning& tuning_;
    Kind armed_ = Kind::none;
    Kind running_ = Kind::none;  // the kind the timer was last set for, until it fires
    uint64_t takenMark_ = 0;  // the progress count when the time-out was armed
};

}  // namespace vlx
