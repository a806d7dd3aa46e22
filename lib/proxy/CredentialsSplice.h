#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "proxy/ByteQueue.h"
#include "proxy/SliceList.h"

namespace vlx {

// The credentials line spliced into the client's byte stream on its way upstream: the
// positions (counted from the stream's first byte) where a copy goes, and how much of the
// first copy has been written. The line is never copied into the queue; writes gather it
// between the queue's slices.
class CredentialsSplice {
public:
    // line: the whole header line with its CR LF; it must outlive the splice.
    explicit CredentialsSplice(std::string_view line) : line_(line) {}

    // An empty line splices nothing.
    bool hasLine() const { return !line_.empty(); }
    bool empty() const { return count_ == 0; }
    // No room for another position: parsing waits until writes make some.
    bool full() const { return count_ == capacity; }
    // A copy goes in at position.
    void push(uint64_t position) { at_[(first_ + count_++) % capacity] = position; }
    // Forgets the positions after end: a copy at end follows the bytes before it, which
    // stay (it may have begun to go).
    void dropFrom(uint64_t end) {
        while (count_ > 0 && at(count_ - 1) > end) --count_;
    }
    void clear() { count_ = 0; }

    // The next sendable bytes of queue (which starts at position consumed) with the line
    // at each of its positions, into out.
    void gather(const ByteQueue& queue, uint64_t consumed, size_t sendable, ConstSlices& out) const;
    // n bytes of what gather gave have been written: takes them from the line copies and
    // from queue, advancing consumed past the queue's bytes.
    void commit(ByteQueue& queue, uint64_t& consumed, size_t n);

private:
    static constexpr size_t capacity = 16;

    uint64_t at(size_t i) const { return at_[(first_ + i) % capacity]; }
    void pop() {
        first_ = (first_ + 1) % capacity;
        --count_;
    }

    std::string_view line_;
    std::array<uint64_t, capacity> at_{};
    size_t first_ = 0;
    size_t count_ = 0;
    size_t sent_ = 0;  // bytes of the first pending copy written
};

}  // namespace vlx
