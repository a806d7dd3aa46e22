#pragma once

#include <cstddef>
#include <memory>

namespace vlx {

class MemoryBudget;

// Fixed-size byte blocks for one event loop, kept for reuse so that relaying needs no
// allocation once warm. One pool per loop thread: it takes no lock. Blocks handed out
// are charged to the process's memory budget, when there is one; the free list is
// capped, so that a burst's blocks go back to the allocator afterwards.
class BufferPool {
public:
    static constexpr size_t blockSize = 16 * 1024;

    struct Block {
        std::unique_ptr<Block> next;
        std::byte data[blockSize];
    };

    // Keeps at most maxIdleBlocks for reuse; further released blocks are freed.
    explicit BufferPool(size_t maxIdleBlocks = 128, MemoryBudget* budget = nullptr);
    ~BufferPool();
    BufferPool(const BufferPool&) = delete;
    BufferPool& operator=(const BufferPool&) = delete;

    // A block with next empty and unspecified contents.
    std::unique_ptr<Block> acquire();
    // Takes back a block and every block chained behind it.
    void release(std::unique_ptr<Block> chain);

    size_t idleBlocks() const { return idleCount_; }
    // Blocks handed out and not given back yet.
    size_t blocksInUse() const { return inUse_; }
    // Blocks ever allocated by this pool (grows only while warming up).
    size_t blocksAllocated() const { return allocated_; }
    // Blocks freed because the free list was full, since the last takeFreedBlocks().
    size_t freedBlocks() const { return freed_; }
    size_t takeFreedBlocks();

private:
    std::unique_ptr<Block> idle_;
    size_t idleCount_ = 0;
    size_t maxIdle_;
    MemoryBudget* budget_;
    size_t inUse_ = 0;
    size_t allocated_ = 0;
    size_t freed_ = 0;
};

}  // namespace vlx
