/*
 * Keeps bytes in a chain of pool blocks from head_ to tail_, readable from readPos_ in the first
 * block to writePos_ in the last, with every block in between full. prepare offers space past
 * writePos_, and commit claims part of it and gives back the rest. consume frees blocks from the
 * front, while truncate and erase cut at the back. An emptied queue goes through clear.
 */
#include "proxy/ByteQueue.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace vlx {

void ByteQueue::prepare(size_t maxBytes, MutableSlices& out) {
    out.clear();
    if (!head_) {
        head_ = pool_.acquire();
        tail_ = head_.get();
        readPos_ = writePos_ = 0;
    }
    Block* b = tail_;
    size_t pos = writePos_;
    // out may fill before maxBytes is reached, so the caller can get less space than it asked for.
    while (maxBytes > 0 && !out.full()) {
        if (pos == BufferPool::blockSize) {
            if (!b->next) b->next = pool_.acquire();
            b = b->next.get();
            pos = 0;
        }
        size_t take = std::min(maxBytes, BufferPool::blockSize - pos);
        out.push(std::span<std::byte>(b->data + pos, take));
        pos += take;
        maxBytes -= take;
    }
}

void ByteQueue::commit(size_t n) {
    if (!head_) return;
    size_ += n;
    while (n > 0) {
        // A full tail moves on only when more bytes come: with writePos_ 16000 and n 1000, 384
        // bytes fill the tail and 616 go at the start of the next block.
        if (writePos_ == BufferPool::blockSize) {
            tail_ = tail_->next.get();
            writePos_ = 0;
        }
        size_t take = std::min(n, BufferPool::blockSize - writePos_);
        writePos_ += take;
        n -= take;
    }
    // Blocks prepared but not filled go back at once: an idle queue holds nothing.
    if (tail_->next) pool_.release(std::move(tail_->next));
    // commit(0) on a queue with no bytes thus gives back the block that prepare acquired.
    if (size_ == 0) clear();
}

void ByteQueue::append(std::string_view bytes) {
    MutableSlices space;
    while (!bytes.empty()) {
        prepare(bytes.size(), space);
        size_t copied = 0;
        for (auto slice : space) {
            std::copy_n(reinterpret_cast<const std::byte*>(bytes.data()) + copied, slice.size(), slice.data());
            copied += slice.size();
        }
        commit(copied);
        bytes.remove_prefix(copied);
    }
}

size_t ByteQueue::gather(size_t offset, size_t limit, ConstSlices& out) const {
    size_t added = 0;
    visit(offset, limit, [&out, &added](std::span<const std::byte> piece) {
        if (out.full()) return false;
        out.push(piece);
        added += piece.size();
        return true;
    });
    return added;
}

void ByteQueue::consume(size_t n) {
    assert(n <= size_);
    n = std::min(n, size_);
    size_ -= n;
    // Emptying goes through clear first; otherwise the loop below could give back the tail block
    // while tail_ still points at it.
    if (size_ == 0) {
        clear();
        return;
    }
    while (n > 0) {
        size_t take = std::min(n, endIn(head_.get()) - readPos_);
        readPos_ += take;
        n -= take;
        if (readPos_ == BufferPool::blockSize) {
            auto next = std::move(head_->next);
            pool_.release(std::move(head_));
            head_ = std::move(next);
            readPos_ = 0;
        }
    }
}

void ByteQueue::truncate(size_t newSize) {
    if (newSize >= size_) return;
    if (newSize == 0) {
        clear();
        return;
    }
    Block* b = head_.get();
    size_t pos = readPos_ + newSize;
    // A position exactly at a block's end stays in that block as a full tail, so no empty block is
    // kept behind it.
    while (pos > BufferPool::blockSize) {
        pos -= BufferPool::blockSize;
        b = b->next.get();
    }
    tail_ = b;
    writePos_ = pos;
    size_ = newSize;
    if (tail_->next) pool_.release(std::move(tail_->next));
}

void ByteQueue::erase(size_t offset, size_t n) {
    if (offset >= size_) return;
    n = std::min(n, size_ - offset);
    if (n == 0) return;
    size_t left = size_ - offset - n;
    Block* to = head_.get();
    size_t toPos = readPos_ + offset;
    // Unlike truncate, >= is used here: a first removed byte that falls at a block's end lies at
    // the start of the next block.
    while (toPos >= BufferPool::blockSize) {
        toPos -= BufferPool::blockSize;
        to = to->next.get();
    }
    Block* from = to;
    size_t fromPos = toPos + n;
    // With nothing after the range nothing moves, so no walk is needed.
    while (left > 0 && fromPos >= BufferPool::blockSize) {
        fromPos -= BufferPool::blockSize;
        from = from->next.get();
    }
    while (left > 0) {
        const size_t take = std::min({left, BufferPool::blockSize - fromPos, BufferPool::blockSize - toPos});
        // memmove is used because from and to can lie in the same block with overlapping ranges;
        // each step stops at whichever block ends first.
        std::memmove(to->data + toPos, from->data + fromPos, take);
        left -= take;
        fromPos += take;
        toPos += take;
        if (fromPos == BufferPool::blockSize) {
            from = from->next.get();
            fromPos = 0;
        }
        if (toPos == BufferPool::blockSize) {
            to = to->next.get();
            toPos = 0;
        }
    }
    // The last n bytes are now stale copies: erasing 4 bytes at offset 10 from a 30-byte queue
    // moves bytes 14 to 29 back to 10, then cuts the size to 26.
    truncate(size_ - n);
}

void ByteQueue::clear() {
    if (head_) pool_.release(std::move(head_));
    tail_ = nullptr;
    readPos_ = writePos_ = size_ = 0;
}

}  // namespace vlx
