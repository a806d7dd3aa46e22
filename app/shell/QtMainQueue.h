#pragma once

#include <functional>
#include <mutex>

#include "core/IMainQueue.h"

namespace vlx {

// The main queue of a Qt application: work runs on the GUI thread, in posting order,
// from the application's event loop. Work posted when no application exists, or once the
// queue is closed, is dropped.
class QtMainQueue : public IMainQueue {
public:
    void post(std::function<void()> work) override;
    bool isMainThread() const override;
    // Drops all later work; returns once no post is under way. The application calls it
    // before it is destroyed, since tasks may still post from other threads then.
    void close();

private:
    std::mutex mutex_;
    bool closed_ = false;
};

}  // namespace vlx
