/*
 * Hands out blocks from an intrusive free list linked through each block's next pointer, and
 * allocates only when that list is empty. release pushes blocks back until maxIdle_ are held,
 * frees the rest and counts them in freed_.
 */
#include "proxy/BufferPool.h"

#include <utility>

#include "proxy/MemoryBudget.h"

namespace vlx {

BufferPool::BufferPool(size_t maxIdleBlocks, MemoryBudget* budget) : maxIdle_(maxIdleBlocks), budget_(budget) {}

BufferPool::~BufferPool() {
    // Unlinked one by one: a long chain must not recurse through unique_ptr destructors.
    while (idle_) idle_ = std::move(idle_->next);
}

std::unique_ptr<BufferPool::Block> BufferPool::acquire() {
    ++inUse_;
    // Charged on every hand-out, reused or new, and credited once per block on release.
    if (budget_) budget_->charge(blockSize);
    if (idle_) {
        auto block = std::move(idle_);
        idle_ = std::move(block->next);
        --idleCount_;
        return block;
    }
    ++allocated_;
    return std::make_unique_for_overwrite<Block>();
}

void BufferPool::release(std::unique_ptr<Block> chain) {
    while (chain) {
        auto rest = std::move(chain->next);
        --inUse_;
        if (budget_) budget_->credit(blockSize);
        if (idleCount_ < maxIdle_) {
            chain->next = std::move(idle_);
            idle_ = std::move(chain);
            ++idleCount_;
        } else {
            chain.reset();
            ++freed_;
        }
        chain = std::move(rest);
    }
}

// Reads the count and zeroes it in one step.
size_t BufferPool::takeFreedBlocks() { return std::exchange(freed_, 0); }

}  // namespace vlx
