#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "proxy/AdaptiveReadSize.h"
#include "proxy/BufferPool.h"
#include "proxy/ByteQueue.h"
#include "proxy/CredentialsSplice.h"
#include "proxy/RequestFraming.h"
#include "proxy/SliceList.h"

namespace vlx {

// The client's bytes on their way upstream: the queue they land in, the framing that
// finds each request in them, and the credentials lines spliced in when they are
// written. Positions count from the stream's first byte: the queue holds the bytes from
// consumed() (written upstream or dropped) to queueEnd(); the framing has looked at them
// up to parsed(), and those before framing().sendableEnd() are known good. The session
// decides what may be parsed and sent; this class keeps the positions straight.
class RequestStream {
public:
    using Event = RequestFraming::Event;

    // authorizationLine: the whole header line with its CR LF (empty inserts nothing); the
    // text must outlive the stream.
    RequestStream(BufferPool& pool, std::string_view authorizationLine, size_t maxHeadBytes);

    // Space for the next read, at most allowance bytes (out is cleared first).
    void readSpace(size_t allowance, MutableSlices& out);
    void commitRead(size_t n);
    void abandonRead() { queue_.commit(0); }

    // Frames bytes not looked at yet up to the first event (none when they run out, or
    // when a new head must wait for room to note its request).
    Event parseNext(bool pendingFull);
    // A new head must wait: no room to note its request or to splice its line.
    bool stalled(bool pendingFull) const { return framing_.atHeadStart() && (inserts_.full() || pendingFull); }
    // A complete head: its credentials line goes right after its request line unless it
    // brings its own.
    void noteHead();

    // Drops the bytes from position end on, with the lines spliced into them; framing
    // goes on from there.
    void dropFrom(uint64_t end);
    // Drops every byte not sent yet: the client's bytes after a request answered here.
    void dropAll();

    // The bytes that may go upstream now: the known-good ones, with their lines.
    void output(ConstSlices& out) const;
    // n bytes of output() have been written.
    void commitWrite(size_t n) { inserts_.commit(queue_, consumed_, n); }

    // Known-good bytes not yet written.
    size_t sendable() const { return static_cast<size_t>(checkedEnd() - consumed_); }
    // Where the known-good bytes end, within the queue.
    uint64_t checkedEnd() const;
    uint64_t consumed() const { return consumed_; }
    uint64_t parsed() const { return parsed_; }
    uint64_t queueEnd() const { return consumed_ + queue_.size(); }
    // Bytes in the queue, sent or not parsed yet alike.
    size_t size() const { return queue_.size(); }
    bool empty() const { return queue_.empty(); }
    // Space the next read may fill without a new block.
    size_t spareInTail() const { return queue_.spareInTail(); }
    // Nothing to write: no byte queued and no line left to splice.
    bool drained() const { return queue_.empty() && inserts_.empty(); }
    bool insertsEmpty() const { return inserts_.empty(); }
    // Bytes that must be checked fill the head limit: reading waits for writes to make room.
    bool atHeadLimit() const {
        return framing_.examining() && queueEnd() - framing_.sendableEnd() >= maxHeadBytes_;
    }

    RequestFraming& framing() { return framing_; }
    const RequestFraming& framing() const { return framing_; }

private:
    ByteQueue queue_;
    RequestFraming framing_;
    CredentialsSplice inserts_;  // where credentials lines go in the client's byte stream
    AdaptiveReadSize readSize_;
    size_t maxHeadBytes_;
    uint64_t consumed_ = 0;  // written upstream (or dropped): the queue starts here
    uint64_t parsed_ = 0;    // looked at by the framing
};

}  // namespace vlx
