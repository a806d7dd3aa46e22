#pragma once

#include <memory>
#include <utility>

namespace vlx {

// Makes a Qt object that its Qt parent owns from the start (the parent is among args, or
// the widget or layout it is added to at once) and deletes with itself.
template <typename T, typename... Args>
T* makeChild(Args&&... args) {
    return std::make_unique<T>(std::forward<Args>(args)...).release();
}

}  // namespace vlx
