#include "proxy/BufferPool.h"

namespace vlx {

BufferPool::BufferPool(size_t maxIdleBlocks) : maxIdle_(maxIdleBlocks) {}

BufferPool::~BufferPool() {
    // Unlinked one by one: a long chain must not recurse through unique_ptr destructors.
    while (idle_) idle_ = std::move(idle_->next);
}

std::unique_ptr<BufferPool::Block> BufferPool::acquire() {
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
        if (idleCount_ < maxIdle_) {
            chain->next = std::move(idle_);
            idle_ = std::move(chain);
            ++idleCount_;
        }
        chain = std::move(rest);
    }
}

} // namespace vlx
