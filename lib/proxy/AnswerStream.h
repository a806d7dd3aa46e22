#pragma once

#include <cstddef>
#include <string_view>

#include "proxy/AdaptiveReadSize.h"
#include "proxy/AnswerFraming.h"
#include "proxy/BufferPool.h"
#include "proxy/ByteQueue.h"
#include "proxy/PendingRequests.h"
#include "proxy/SliceList.h"

namespace vlx {

// The remote's bytes on their way to the client: the queue they land in and the framing
// that finds each answer in them and pairs it with its request. Bytes read and not framed
// yet wait at the queue's end; an answer head reaches the client only whole. Local
// answers are appended behind what the client is owed. The session decides what may be
// framed; this class keeps the framed and the withheld bytes apart.
class AnswerStream {
public:
    using Event = AnswerFraming::Event;

    AnswerStream(BufferPool& pool, size_t maxHeadBytes);

    // Space for the next read, at most allowance bytes (out is cleared first).
    void readSpace(size_t allowance, MutableSlices& out);
    void commitRead(size_t n);
    void abandonRead() { queue_.commit(0); }

    // Frames bytes not framed yet, paired with the requests pending, up to the first event
    // (none when they run out). An answer that comes while none is owed breaks the stream.
    Event frameNext(const PendingRequests& pending);
    // The remote ended its output: see AnswerFraming::endOfInput.
    Event endOfInput() { return framing_.endOfInput(); }
    // Drops the bytes not framed yet: no answer owed is among them.
    void dropUnframed();
    // Drops the start of a head withheld at the end of the framed bytes.
    void dropWithheld() { queue_.truncate(queue_.size() - framing_.withheld()); }
    // Appends a local answer for the client.
    void append(std::string_view bytes) { queue_.append(bytes); }
    // Appends "HTTP/1.1 <code> <reason>" and an empty line.
    void appendStatus(int code, std::string_view reason);

    // The first n bytes for the client (out is cleared first).
    void output(size_t n, ConstSlices& out) const {
        out.clear();
        queue_.gather(0, n, out);
    }
    void commitWrite(size_t n) { queue_.consume(n); }
    size_t size() const { return queue_.size(); }
    bool empty() const { return queue_.empty(); }
    // Space the next read may fill without a new block.
    size_t spareInTail() const { return queue_.spareInTail(); }

    const AnswerFraming& framing() const { return framing_; }

private:
    // Removes the lines the framing names from the head it has just read.
    void removeHeadLines();

    ByteQueue queue_;
    AnswerFraming framing_;
    AdaptiveReadSize readSize_;
    size_t unframed_ = 0;  // bytes at the queue's end the framing has not looked at
};

}  // namespace vlx
