/*
 * Carries the client's bytes from reads to upstream writes and keeps four positions in step:
 * consumed_ (the queue's start), parsed_, the framing's sendable end, and queueEnd(). A queue
 * offset is always a position minus consumed_. Reads are asked for with readSpace and kept with
 * commitRead, parseNext frames them, noteHead places credentials lines, and output with
 * commitWrite writes them.
 */
#include "proxy/RequestStream.h"

#include <algorithm>

namespace vlx {

RequestStream::RequestStream(BufferPool& pool, std::string_view authorizationLine, size_t maxHeadBytes)
    : queue_(pool), framing_(maxHeadBytes), inserts_(authorizationLine), maxHeadBytes_(maxHeadBytes) {}

void RequestStream::readSpace(size_t allowance, MutableSlices& out) {
    size_t size = readSize_.next();
    // Bytes that must be checked (a head, chunk framing, held bytes) are never read past
    // the head limit.
    if (framing_.examining()) {
        // Capping unchecked at the limit keeps the subtraction below from wrapping: with a limit
        // of 8192 and 8000 unchecked bytes, the read is at most 192.
        const uint64_t unchecked = std::min<uint64_t>(queueEnd() - framing_.sendableEnd(), maxHeadBytes_);
        size = static_cast<size_t>(std::min<uint64_t>(size, maxHeadBytes_ - unchecked));
    }
    queue_.prepare(std::min(size, allowance), out);
}

void RequestStream::commitRead(size_t n) {
    queue_.commit(n);
    readSize_.record(n);
}

RequestStream::Event RequestStream::parseNext(bool pendingFull) {
    Event event = Event::none;
    // Each visit may stop early without an event, so visits repeat until an event comes, every
    // queued byte is parsed, a new head must wait, or a visit moves parsed_ nowhere.
    while (event == Event::none && parsed_ < queueEnd() && !stalled(pendingFull)) {
        const uint64_t before = parsed_;
        queue_.visit(static_cast<size_t>(parsed_ - consumed_), static_cast<size_t>(queueEnd() - parsed_),
                     [&](std::span<const std::byte> piece) {
                         while (!piece.empty()) {
                             if (stalled(pendingFull)) return false;
                             const RequestFraming::Step s = framing_.advance(piece, parsed_);
                             parsed_ += s.taken;
                             piece = piece.subspan(s.taken);
                             if (s.event != Event::none) {
                                 event = s.event;
                                 return false;
                             }
                             // A step that takes nothing and raises no event ends the visit, so
                             // the same bytes are not offered again and again.
                             if (s.taken == 0) return false;
                         }
                         return true;
                     });
        if (parsed_ == before) break;
    }
    return event;
}

void RequestStream::noteHead() {
    const RequestFraming::Head& head = framing_.lastHead();
    // Spliced in when written: the line goes right after the request line's line end.
    if (inserts_.hasLine() && !head.hasProxyAuthorization) inserts_.push(head.requestLineEnd);
}

void RequestStream::dropFrom(uint64_t end) {
    // Queue and splices are cut together so no line stays set at a position past the cut, and
    // parsed_ goes back so framing resumes at end.
    queue_.truncate(static_cast<size_t>(end - consumed_));
    inserts_.dropFrom(end);
    parsed_ = end;
}

void RequestStream::dropAll() {
    // consumed_ moves past every queued byte, so positions still count from the stream's first
    // byte once the queue is empty.
    consumed_ += queue_.size();
    queue_.clear();
    inserts_.clear();
}

void RequestStream::output(ConstSlices& out) const { inserts_.gather(queue_, consumed_, sendable(), out); }

uint64_t RequestStream::checkedEnd() const {
    // The sendable end can lie past the queued bytes (a body of 1000 announced with 200 queued
    // gives queueEnd) or behind the queue's start; max keeps sendable() from going negative.
    return std::max(consumed_, std::min(framing_.sendableEnd(), queueEnd()));
}

}  // namespace vlx
