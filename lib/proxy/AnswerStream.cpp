#include "proxy/AnswerStream.h"

#include <algorithm>

namespace vlx {

AnswerStream::AnswerStream(BufferPool& pool, size_t maxHeadBytes) : queue_(pool), framing_(maxHeadBytes) {}

void AnswerStream::readSpace(size_t allowance, MutableSlices& out) {
    queue_.prepare(std::min(readSize_.next(), allowance), out);
}

void AnswerStream::commitRead(size_t n) {
    queue_.commit(n);
    readSize_.record(n);
    // Raw bytes are the tunnel's: nothing frames them.
    if (!framing_.raw()) unframed_ += n;
}

AnswerStream::Event AnswerStream::frameNext(const PendingRequests& pending) {
    Event event = Event::none;
    queue_.visit(queue_.size() - unframed_, unframed_, [&](std::span<const std::byte> piece) {
        while (!piece.empty()) {
            if (pending.empty() && framing_.betweenAnswers()) {
                // An answer no request asked for: what follows cannot be paired.
                framing_.giveUp();
                event = Event::broken;
                return false;
            }
            const AnswerFraming::Step s = framing_.consume(piece, pending.front());
            piece = piece.subspan(s.taken);
            unframed_ -= s.taken;
            if (s.event != Event::none) {
                event = s.event;
                return false;
            }
            if (s.taken == 0) return false;
        }
        return true;
    });
    // After a switch the rest is the tunnel's.
    if (event == Event::switched) unframed_ = 0;
    return event;
}

void AnswerStream::dropUnframed() {
    queue_.truncate(queue_.size() - unframed_);
    unframed_ = 0;
}

}  // namespace vlx
