#pragma once

#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>

namespace vlx {

// Runs asynchronous work on threads of its own, at one of two priorities. Each task
// gets its own thread: tasks may block for long (network, pauses) and may wait on
// other tasks, so a bounded pool could starve. Destruction waits for running tasks.
class TaskExecutor {
public:
    enum class Priority { userInitiated, background };

    TaskExecutor() = default;
    ~TaskExecutor();
    TaskExecutor(const TaskExecutor&) = delete;
    TaskExecutor& operator=(const TaskExecutor&) = delete;

    // The process-wide executor.
    static TaskExecutor& shared();

    // Runs work and returns a future of its result. Exceptions reach the future.
    template <typename F>
    auto run(Priority priority, F&& work) -> std::future<std::invoke_result_t<std::decay_t<F>>> {
        using R = std::invoke_result_t<std::decay_t<F>>;
        auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(work));
        auto future = task->get_future();
        start(priority, [task] { (*task)(); });
        return future;
    }

    // Fire and forget: nothing waits for it.
    void detach(Priority priority, std::function<void()> work) { start(priority, std::move(work)); }

    // Waits until every task started so far has ended (tests).
    void waitIdle();

private:
    void start(Priority priority, std::function<void()> work);

    std::mutex mutex_;
    std::condition_variable idle_;
    size_t running_ = 0;
};

}  // namespace vlx
