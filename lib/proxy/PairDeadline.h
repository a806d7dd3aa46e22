#pragma once

#include <chrono>
#include <cstdint>
#include <system_error>

#include <asio.hpp>

#include "proxy/ProxyTuning.h"

namespace vlx {

// The one time-out a connection pair waits for at a time: a client head that does not
// complete, a request body that brings nothing, a remote that does not answer or stops
// in the middle of an answer, or a remote that takes nothing more from a client that has
// gone. Loop thread only.
//
// Progress is a count the pair keeps anyway (bytes taken or received, answers), never a
// clock read per byte or per request: the timer looks at the count every sixteenth of the
// limit, and a look that finds it grown starts the quiet time anew. A wait thus ends
// between its limit and a sixteenth more after the last progress, whatever came before.
class PairDeadline {
public:
    using Clock = std::chrono::steady_clock;
    enum class Kind { none, head, body, answer, drain };
    enum class Verdict {
        stale,    // not the armed time-out's: nothing to do
        waiting,  // not over yet: the timer is set for the next look, call wait()
        expired,  // no progress for the whole limit; disarmed
    };
    // Which setting of the timer fired.
    struct Alarm {
        Kind kind;
        uint64_t setting;
    };

    PairDeadline(asio::io_context& context, const ProxyTuning& tuning);

    Kind armed() const { return armed_; }
    // Arms the time-out for kind in place of the armed one (none only cancels); takenNow:
    // the progress count for kind. onExpiry(Alarm) runs on the loop when the timer fires.
    template <class OnExpiry>
    void arm(Kind kind, uint64_t takenNow, OnExpiry onExpiry, Clock::time_point now = Clock::now()) {
        if (prepare(kind, takenNow, now)) wait(std::move(onExpiry));
    }
    // Waits for the timer as it was last set (by arm, or by fired() answering waiting).
    template <class OnExpiry>
    void wait(OnExpiry onExpiry) {
        timer_.async_wait([onExpiry = std::move(onExpiry), alarm = nextAlarm()](const std::error_code& error) mutable {
            if (!error) onExpiry(alarm);
        });
    }
    // Makes kind the armed time-out without touching the timer when that is enough: none
    // leaves a running timer to fire unheeded (it then stops), and a body, answer or drain
    // time-out whose timer still runs keeps it, with the quiet time counted so far
    // (progress since then is seen at the next look). Kept-alive requests then cost no
    // timer or system call each. False when kind needs arming.
    bool resume(Kind kind);
    // What a fired alarm means now, with takenNow the progress count for its kind.
    Verdict fired(Alarm alarm, uint64_t takenNow, Clock::time_point now = Clock::now());
    void cancel();
    // When the timer fires next, and the alarm it then carries (for tests).
    Clock::time_point due() const { return timer_.expiry(); }
    Alarm nextAlarm() const { return {running_, setting_}; }

private:
    // Sets the timer for kind; false when there is nothing to wait for.
    bool prepare(Kind kind, uint64_t takenNow, Clock::time_point now);
    Clock::duration limit(Kind kind) const;
    void setTimer(Clock::time_point at);

    asio::steady_timer timer_;
    const ProxyTuning& tuning_;
    Kind armed_ = Kind::none;
    Kind running_ = Kind::none;     // the kind the timer was last set for, until it stops
    uint64_t setting_ = 0;          // grows with every setting of the timer
    uint64_t takenMark_ = 0;        // the progress count at the last look
    Clock::time_point quietSince_;  // the last look that found progress, or the arming
};

}  // namespace vlx
