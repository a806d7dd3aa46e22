#pragma once

#include <functional>
#include <mutex>
#include <utility>

#include "app/state/Cancellable.h"
#include "app/state/SubscriberList.h"

namespace vlx {

// Announced before any published property of an object changes.
using ObjectWillChange = SubscriberList<>;

// A value with subscribers, written on the main thread. Every assignment, also of an
// unchanged value, first fires the owner's objectWillChange, then hands the new value to
// the subscribers, and only then stores it: a subscriber still reads the old value through
// get(). Views that redraw from the stored value use observe(), called after the store.
// get() may be called from any thread.
template <typename T>
class Published {
public:
    explicit Published(T initial, const ObjectWillChange* objectWillChange = nullptr)
        : value_(std::move(initial)), objectWillChange_(objectWillChange) {}
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    T get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }

    void set(const T& value) {
        if (objectWillChange_) objectWillChange_->send();
        willSet_.send(value);
        {
            std::lock_guard lock(mutex_);
            value_ = value;
        }
        didSet_.send(value);
    }

    // Receives the current value at once, then every assignment before it is stored.
    [[nodiscard]] Cancellable subscribe(std::function<void(const T&)> receiver) {
        receiver(get());
        return willSet_.add(std::move(receiver));
    }

    // Receives every later assignment after it is stored.
    [[nodiscard]] Cancellable observe(std::function<void(const T&)> receiver) {
        return didSet_.add(std::move(receiver));
    }

private:
    mutable std::mutex mutex_;
    T value_;
    const ObjectWillChange* objectWillChange_;
    SubscriberList<T> willSet_;
    SubscriberList<T> didSet_;
};

}  // namespace vlx
