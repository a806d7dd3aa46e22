#include "proxy/PairDeadline.h"

#include <algorithm>

namespace vlx {

namespace {

// Looks at the progress per limit: a wait ends at most this fraction of its limit late.
constexpr int looksPerLimit = 16;

}  // namespace

PairDeadline::PairDeadline(asio::io_context& context, const ProxyTuning& tuning) : timer_(context), tuning_(tuning) {}

PairDeadline::Clock::duration PairDeadline::limit(Kind kind) const {
    switch (kind) {
    case Kind::head: return tuning_.headTimeout;
    case Kind::body: return tuning_.bodyTimeout;
    case Kind::answer: return tuning_.answerTimeout;
    case Kind::drain: return tuning_.drainTimeout;
    case Kind::none: break;
    }
    return {};
}

void PairDeadline::setTimer(Clock::time_point at) {
    // A completion already queued for the previous setting can no longer be cancelled: its
    // setting number tells it apart.
    ++setting_;
    timer_.expires_at(at);
}

bool PairDeadline::prepare(Kind kind, uint64_t takenNow, Clock::time_point now) {
    armed_ = kind;
    if (kind == Kind::none) {
        running_ = Kind::none;
        ++setting_;
        timer_.cancel();
        return false;
    }
    takenMark_ = takenNow;
    quietSince_ = now;
    running_ = kind;
    // A head counts from its start whatever arrives: nothing to look at before its end.
    setTimer(now + (kind == Kind::head ? limit(kind) : limit(kind) / looksPerLimit));
    return true;
}

bool PairDeadline::resume(Kind kind) {
    if (kind != Kind::none && (kind == Kind::head || kind != running_)) return false;
    armed_ = kind;
    return true;
}

PairDeadline::Verdict PairDeadline::fired(Alarm alarm, uint64_t takenNow, Clock::time_point now) {
    if (alarm.setting != setting_) return Verdict::stale;
    if (alarm.kind != armed_) {
        // Fired unheeded: the timer stops, and the next time-out is armed anew.
        running_ = Kind::none;
        return Verdict::stale;
    }
    // A request still being taken (a long upload) is not a remote that fails to answer, nor
    // is a slow remote a stuck one, nor a body that still brings bytes a stalled one: the
    // time counts from the last sign of progress.
    if (alarm.kind != Kind::head) {
        if (takenNow > takenMark_) {
            takenMark_ = takenNow;
            quietSince_ = now;
        }
        const Clock::time_point end = quietSince_ + limit(alarm.kind);
        if (now < end) {
            setTimer(std::min(end, now + limit(alarm.kind) / looksPerLimit));
            return Verdict::waiting;
        }
    }
    armed_ = Kind::none;
    running_ = Kind::none;
    return Verdict::expired;
}

void PairDeadline::cancel() {
    armed_ = Kind::none;
    running_ = Kind::none;
    ++setting_;
    timer_.cancel();
}

}  // namespace vlx
