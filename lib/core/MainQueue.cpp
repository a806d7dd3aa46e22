#include <mutex>

#include "core/IMainQueue.h"
#include "core/SerialQueue.h"

namespace vlx {

namespace {
std::mutex mainQueueMutex;
std::shared_ptr<IMainQueue> mainQueue;
}  // namespace

std::shared_ptr<IMainQueue> MainQueue::get() {
    std::lock_guard lock(mainQueueMutex);
    if (!mainQueue) mainQueue = std::make_shared<SerialQueue>();
    return mainQueue;
}

void MainQueue::set(std::shared_ptr<IMainQueue> queue) {
    std::lock_guard lock(mainQueueMutex);
    mainQueue = std::move(queue);
}

}  // namespace vlx
