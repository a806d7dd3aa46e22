#pragma once

#include <chrono>
#include <memory>

namespace vlx {

// Pauses between steps, injectable so tests record them instead of waiting.
class ISleeper {
public:
    virtual ~ISleeper() = default;
    virtual void sleep(std::chrono::milliseconds duration) = 0;
};

// Sleeps for real.
class ThreadSleeper : public ISleeper {
public:
    void sleep(std::chrono::milliseconds duration) override;
    static std::shared_ptr<ISleeper> shared();
};

}  // namespace vlx
