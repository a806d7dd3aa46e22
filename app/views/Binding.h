#pragma once

#include <functional>
#include <utility>

namespace vlx {

// A read-write reference to a value its owner keeps: reading gives the owner's current
// value, writing hands a new value to the owner, who decides what to store.
template <typename T>
class Binding {
public:
    Binding(std::function<T()> read, std::function<void(const T&)> write)
        : read_(std::move(read)), write_(std::move(write)) {}

    T get() const { return read_(); }
    void set(const T& value) const { write_(value); }

private:
    std::function<T()> read_;
    std::function<void(const T&)> write_;
};

}  // namespace vlx
