#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vlx {

// What a request asked for, as far as reading its answer goes.
enum class RequestKind : uint8_t {
    ordinary,
    head,     // the answer has no body
    connect,  // a 2xx answer opens a tunnel
    upgrade,  // a 101 answer switches protocols
};

// The requests sent to the remote (or about to be) whose answers have not ended yet, in
// order: the answers come back in the same order. A fixed ring; while it is full, the
// client's next request waits.
class PendingRequests {
public:
    bool empty() const { return count_ == 0; }
    bool full() const { return count_ == capacity; }
    size_t size() const { return count_; }
    // The request the next answer belongs to (ordinary when none is pending).
    RequestKind front() const { return count_ ? kinds_[first_] : RequestKind::ordinary; }
    void push(RequestKind kind) { kinds_[(first_ + count_++) % capacity] = kind; }
    void popFront() {
        if (count_ == 0) return;
        first_ = (first_ + 1) % capacity;
        --count_;
    }
    // Forgets the newest request (it never left).
    void popBack() {
        if (count_ > 0) --count_;
    }

private:
    static constexpr size_t capacity = 64;

    std::array<RequestKind, capacity> kinds_{};
    size_t first_ = 0;
    size_t count_ = 0;
};

}  // namespace vlx
