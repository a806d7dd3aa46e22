#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <string_view>

#include "proxy/BufferPool.h"
#include "proxy/SliceList.h"

namespace vlx {

// A FIFO of bytes in pooled blocks: reads land in it without copying, gathered writes
// take from its front. An empty queue holds no block.
class ByteQueue {
public:
    explicit ByteQueue(BufferPool& pool) : pool_(pool) {}
    ~ByteQueue() { clear(); }
    ByteQueue(const ByteQueue&) = delete;
    ByteQueue& operator=(const ByteQueue&) = delete;

    size_t size() const { return size_; }
    // Free bytes at the end of the last block held, which a read may fill at no cost.
    size_t spareInTail() const { return head_ ? BufferPool::blockSize - writePos_ : 0; }
    bool empty() const { return size_ == 0; }

    // Free space for up to maxBytes at the end, as slices put into out (cleared first).
    void prepare(size_t maxBytes, MutableSlices& out);
    // The first n bytes of the space given by prepare now belong to the queue.
    void commit(size_t n);
    void append(std::string_view bytes);

    // Adds to out the bytes from offset, at most limit of them, while out has room; the
    // number of bytes added.
    size_t gather(size_t offset, size_t limit, ConstSlices& out) const;
    // Calls visit(std::span<const std::byte>) for the pieces of [offset, offset + limit)
    // in order while it returns true.
    template <class Visit>
    void visit(size_t offset, size_t limit, Visit&& visit) const;

    // Drops n bytes from the front.
    void consume(size_t n);
    // Drops the bytes after the first newSize.
    void truncate(size_t newSize);
    // Removes n bytes from offset on: the bytes after them move back over them, no block
    // is taken or given.
    void erase(size_t offset, size_t n);
    void clear();

private:
    using Block = BufferPool::Block;

    // End of the readable bytes in block b.
    size_t endIn(const Block* b) const { return b == tail_ ? writePos_ : BufferPool::blockSize; }

    BufferPool& pool_;
    std::unique_ptr<Block> head_;
    Block* tail_ = nullptr;  // the block that takes the next committed byte
    size_t readPos_ = 0;     // first unread byte in head_
    size_t writePos_ = 0;    // end of the committed bytes in tail_
    size_t size_ = 0;
};

template <class Visit>
void ByteQueue::visit(size_t offset, size_t limit, Visit&& visit) const {
    if (offset >= size_) return;
    limit = std::min(limit, size_ - offset);
    const Block* b = head_.get();
    size_t pos = readPos_ + offset;
    while (pos >= endIn(b)) {
        pos -= endIn(b);
        b = b->next.get();
    }
    while (limit > 0) {
        size_t take = std::min(limit, endIn(b) - pos);
        if (!visit(std::span<const std::byte>(b->data + pos, take))) return;
        limit -= take;
        b = b->next.get();
        pos = 0;
    }
}

}  // namespace vlx
