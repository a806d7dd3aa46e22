#pragma once

#include <functional>

namespace vlx {

// Ends a subscription when it goes (or when cancel() is called).
class Cancellable {
public:
    Cancellable() = default;
    explicit Cancellable(std::function<void()> cancel);
    ~Cancellable();
    Cancellable(Cancellable&& other) noexcept;
    Cancellable& operator=(Cancellable&& other) noexcept;
    Cancellable(const Cancellable&) = delete;
    Cancellable& operator=(const Cancellable&) = delete;

    void cancel();

private:
    std::function<void()> cancel_;
};

}  // namespace vlx
