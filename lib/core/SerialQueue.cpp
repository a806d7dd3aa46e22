/*
 * Runs posted work one item at a time, in posting order, on the single thread the constructor
 * starts. post and the destructor hand over through mutex_ and cv_; drain uses the same order to
 * wait.
 */
#include "core/SerialQueue.h"

#include <future>

#include "core/ExceptionSink.h"

namespace vlx {

SerialQueue::SerialQueue() {
    thread_ = std::thread([this] {
        std::unique_lock lock(mutex_);
        for (;;) {
            cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            // Stopping alone does not end the loop: work already queued still runs first.
            if (queue_.empty()) return;
            auto work = std::move(queue_.front());
            queue_.pop_front();
            // Unlocked while work runs, so work may post more without deadlocking.
            lock.unlock();
            try {
                work();
            } catch (...) {
                ExceptionSink::report("A queued task", std::current_exception());
            }
            lock.lock();
        }
    });
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) {
        // A thread cannot join itself, as when the queue is destroyed from its own work.
        if (thread_.get_id() == std::this_thread::get_id()) {
            thread_.detach();
        } else {
            thread_.join();
        }
    }
}

void SerialQueue::post(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
    }
    cv_.notify_one();
}

bool SerialQueue::isMainThread() const { return std::this_thread::get_id() == thread_.get_id(); }

void SerialQueue::drain() {
    if (isMainThread()) return;
    std::promise<void> done;
    auto future = done.get_future();
    // Work runs in order, so this promise is kept only after all earlier work.
    post([&done] { done.set_value(); });
    future.wait();
}

}  // namespace vlx
