#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace vlx {

// A process-wide shared object that any thread may read and replace. Constant-initialised,
// so a slot at namespace scope is ready before any other static object uses it.
template <typename T>
class GlobalSlot {
public:
    std::shared_ptr<T> get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }

    // The held object; make() fills an empty slot first.
    template <typename Make>
    std::shared_ptr<T> getOrMake(Make make) {
        std::lock_guard lock(mutex_);
        if (!value_) value_ = make();
        return value_;
    }

    // The object it replaces is released after the lock (declared before it, so destroyed
    // after it): its destructor may log, and so reach this slot again.
    void set(std::shared_ptr<T> value) {
        std::shared_ptr<T> previous;
        std::lock_guard lock(mutex_);
        previous = std::exchange(value_, std::move(value));
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<T> value_;
};

}  // namespace vlx
