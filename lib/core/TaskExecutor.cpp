#include "core/TaskExecutor.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vlx {

TaskExecutor& TaskExecutor::shared() {
    // Never destroyed: tasks may still run while static objects go away at exit.
    static TaskExecutor* executor = std::make_unique<TaskExecutor>().release();
    return *executor;
}

TaskExecutor::~TaskExecutor() {
    std::list<Worker> workers;
    {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return running_ == 0; });
        workers.swap(workers_);
    }
    for (auto& w : workers) {
        if (w.thread.joinable()) w.thread.join();
    }
}

void TaskExecutor::reapFinished() {
    // Caller holds mutex_. Finished threads are joined so they do not pile up.
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (it->done && it->thread.joinable() && it->thread.get_id() != std::this_thread::get_id()) {
            it->thread.join();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

void TaskExecutor::start(Priority priority, std::function<void()> work) {
    std::lock_guard lock(mutex_);
    reapFinished();
    ++running_;
    auto& worker = workers_.emplace_back();
    Worker* self = &worker;
    worker.thread = std::thread([this, self, priority, work = std::move(work)]() mutable {
        if (priority == Priority::background) {
            // Linux nice values are per thread.
            ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 10);
        }
        try {
            work();
        } catch (...) {
            // Fire-and-forget work has nobody to report to; futures carry their own.
        }
        work = nullptr;
        std::lock_guard lock(mutex_);
        self->done = true;
        --running_;
        idle_.notify_all();
    });
}

void TaskExecutor::waitIdle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return running_ == 0; });
    reapFinished();
}

} // namespace vlx
