#pragma once

#include <atomic>
#include <cstddef>

namespace vlx {

// The bytes that every connection of the local proxy holds in buffers together, against
// one limit. Buffer pools charge it for each block handed out and credit it for each
// block given back; connections stop reading more while it is exhausted. Any thread.
class MemoryBudget {
public:
    explicit MemoryBudget(size_t limitBytes) : limit_(limitBytes) {}
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    void charge(size_t bytes) { used_.fetch_add(bytes, std::memory_order_relaxed); }
    void credit(size_t bytes) { used_.fetch_sub(bytes, std::memory_order_relaxed); }
    // True while the bytes held have reached the limit.
    bool exhausted() const { return used_.load(std::memory_order_relaxed) >= limit_; }
    // Bytes that may still be charged before the limit is reached.
    size_t headroom() const {
        const size_t used = used_.load(std::memory_order_relaxed);
        return used < limit_ ? limit_ - used : 0;
    }
    size_t used() const { return used_.load(std::memory_order_relaxed); }
    size_t limit() const { return limit_; }

private:
    const size_t limit_;
    std::atomic<size_t> used_{0};
};

}  // namespace vlx
