/*
 * Lets code that pauses run without waiting: each sleep appends its length in milliseconds under a
 * mutex, and pauses() returns the lengths in call order.
 */
#pragma once

#include <mutex>
#include <vector>

#include "core/ISleeper.h"

namespace vlx::test {

// Records pauses instead of waiting.
class RecordingSleeper : public ISleeper {
public:
    void sleep(std::chrono::milliseconds duration) override {
        std::lock_guard lock(mutex_);
        pauses_.push_back(duration.count());
    }
    std::vector<long long> pauses() const {
        std::lock_guard lock(mutex_);
        return pauses_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<long long> pauses_;
};

}  // namespace vlx::test
