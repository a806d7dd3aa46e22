// A detached task that resumes only once the process has begun to exit and the static
// objects of the libraries are gone, then posts its result to the main queue and reads
// the service container, as the application's tasks do when it quits while they run.
// Prints "posted, module read" and exits 0 when both stay usable; a sanitizer build ends
// with its report otherwise.
#include <atomic>
#include <cstdio>
#include <future>
#include <memory>

#include "core/IMainQueue.h"
#include "core/TaskExecutor.h"
#include "di/VlxComponent.h"
#include "di/VlxModule.h"

namespace {

// Counts posts in a counter of its owner's: only the main queue's slot holds the queue.
class CountingQueue : public vlx::IMainQueue {
public:
    explicit CountingQueue(std::atomic<int>& posts) : posts_(posts) {}
    void post(std::function<void()> /*work*/) override { ++posts_; }
    bool isMainThread() const override { return false; }

private:
    std::atomic<int>& posts_;
};

// Constructed before and so destroyed after every static object of default priority,
// among them those of the libraries this program links.
struct LateExit {
    ~LateExit() {
        resume.set_value();
        const bool moduleRead = ended.get_future().get();
        std::printf("%s\n", posts == 1 && moduleRead ? "posted, module read" : "lost");
    }
    std::promise<void> resume;
    std::promise<bool> ended;
    std::atomic<int> posts{0};
};

__attribute__((init_priority(101))) LateExit lateExit;

}  // namespace

int main() {
    vlx::MainQueue::set(std::make_shared<CountingQueue>(lateExit.posts));
    vlx::VlxComponent::setVlxModule(std::make_shared<vlx::VlxModule>(nullptr, nullptr, nullptr, nullptr));
    vlx::TaskExecutor::shared().detach(vlx::TaskExecutor::Priority::background,
                                       [resume = lateExit.resume.get_future().share()] {
                                           resume.wait();
                                           vlx::MainQueue::get()->post([] {});
                                           const bool read = vlx::VlxComponent::vlxModule() != nullptr;
                                           lateExit.ended.set_value(read);
                                       });
    return 0;
}
