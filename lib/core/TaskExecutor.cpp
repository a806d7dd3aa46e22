#include "core/TaskExecutor.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "core/ExceptionSink.h"

namespace vlx {

TaskExecutor& TaskExecutor::shared() {
    // Never destroyed: tasks may still run while static objects go away at exit.
    static TaskExecutor* executor = std::make_unique<TaskExecutor>().release();
    return *executor;
}

TaskExecutor::~TaskExecutor() { waitIdle(); }

void TaskExecutor::start(Priority priority, std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        ++running_;
    }
    // Detached: a finished task leaves nothing to join, and the count tells when all are done.
    std::thread([this, priority, work = std::move(work)]() mutable {
        if (priority == Priority::background) {
            // Linux nice values are per thread.
            ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 10);
        }
        try {
            work();
        } catch (...) {
            // Only fire-and-forget work gets here: futures carry their own exceptions.
            ExceptionSink::report("A background task", std::current_exception());
        }
        work = nullptr;
        std::lock_guard lock(mutex_);
        --running_;
        idle_.notify_all();
    }).detach();
}

void TaskExecutor::waitIdle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return running_ == 0; });
}

}  // namespace vlx
