#pragma once

#include <functional>
#include <memory>

namespace vlx {

// The thread that owns the user interface. Work posted here runs there, in order.
class IMainQueue {
public:
    virtual ~IMainQueue() = default;
    virtual void post(std::function<void()> work) = 0;
    // True when called on the main thread.
    virtual bool isMainThread() const = 0;
};

// The process-wide main queue. Until the shell installs its own, a serial worker thread.
class MainQueue {
public:
    static std::shared_ptr<IMainQueue> get();
    static void set(std::shared_ptr<IMainQueue> queue);
};

}  // namespace vlx
