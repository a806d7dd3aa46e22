#include "proxy/PairDeadline.h"

namespace vlx {

PairDeadline::PairDeadline(asio::io_context& context, const ProxyTuning& tuning) : timer_(context), tuning_(tuning) {}

bool PairDeadline::prepare(Kind kind, uint64_t takenNow) {
    armed_ = kind;
    if (kind == Kind::none) {
        running_ = Kind::none;
        timer_.cancel();
        return false;
    }
    takenMark_ = takenNow;
    running_ = kind;
    timer_.expires_after(kind == Kind::head     ? tuning_.headTimeout
                         : kind == Kind::body   ? tuning_.bodyTimeout
                         : kind == Kind::answer ? tuning_.answerTimeout
                                                : tuning_.drainTimeout);
    return true;
}

bool PairDeadline::resume(Kind kind) {
    if (kind != Kind::none && (kind == Kind::head || kind != running_)) return false;
    armed_ = kind;
    return true;
}

PairDeadline::Verdict PairDeadline::fired(Kind kind, uint64_t takenNow) {
    if (kind == running_) running_ = Kind::none;
    if (kind != armed_) return Verdict::stale;
    armed_ = Kind::none;
    // A request still being taken (a long upload) is not a remote that fails to answer, nor
    // is a slow remote a stuck one, nor a body that still brings bytes a stalled one: the
    // time counts from the last sign of progress.
    if (kind != Kind::head && takenNow > takenMark_) return Verdict::progressed;
    return Verdict::expired;
}

void PairDeadline::cancel() {
    armed_ = Kind::none;
    running_ = Kind::none;
    timer_.cancel();
}

}  // namespace vlx
