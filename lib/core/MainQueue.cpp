#include <memory>

#include "core/GlobalSlot.h"
#include "core/IMainQueue.h"
#include "core/SerialQueue.h"

namespace vlx {

namespace {
GlobalSlot<IMainQueue>& mainQueue() {
    // Never destroyed: detached tasks still post their results while static objects go
    // away at exit.
    static GlobalSlot<IMainQueue>* slot = std::make_unique<GlobalSlot<IMainQueue>>().release();
    return *slot;
}
}  // namespace

std::shared_ptr<IMainQueue> MainQueue::get() {
    return mainQueue().getOrMake([] { return std::make_shared<SerialQueue>(); });
}

void MainQueue::set(std::shared_ptr<IMainQueue> queue) { mainQueue().set(std::move(queue)); }

}  // namespace vlx
