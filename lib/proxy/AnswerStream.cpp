#include "proxy/AnswerStream.h"

#include <algorithm>
#include <charconv>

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
    for (;;) {
        Event event = Event::none;
        bool removeLines = false;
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
                // The queue changes under the lines removed: the visit ends here.
                removeLines = !framing_.linesToRemove().empty();
                if (s.event != Event::none || removeLines) {
                    event = s.event;
                    return false;
                }
                if (s.taken == 0) return false;
            }
            return true;
        });
        if (removeLines) removeHeadLines();
        // After a switch the rest is the tunnel's.
        if (event == Event::switched) unframed_ = 0;
        if (event != Event::none || !removeLines) return event;
    }
}

void AnswerStream::removeHeadLines() {
    // The head just framed ends where the bytes not framed begin. The rarely taken cost:
    // the bytes read behind it move back over each line.
    const size_t headStart = queue_.size() - unframed_ - framing_.removalHeadLength();
    const auto lines = framing_.linesToRemove();
    for (size_t i = lines.size(); i-- > 0;) queue_.erase(headStart + lines[i].offset, lines[i].length);
    framing_.linesRemoved();
}

void AnswerStream::appendStatus(int code, std::string_view reason) {
    char status[32] = "HTTP/1.1 ";
    char* end = std::to_chars(status + 9, status + sizeof status - 1, code).ptr;
    *end++ = ' ';
    queue_.append(std::string_view(status, static_cast<size_t>(end - status)));
    queue_.append(reason);
    queue_.append("\r\n\r\n");
}

void AnswerStream::dropUnframed() {
    queue_.truncate(queue_.size() - unframed_);
    unframed_ = 0;
}

}  // namespace vlx
