#include "di/VlxComponent.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace vlx {

namespace {
// Read from connection and update threads while the shell may replace it.
std::mutex slotMutex;
std::shared_ptr<VlxModule> slot;
}  // namespace

std::shared_ptr<VlxModule> VlxComponent::vlxModule() {
    std::shared_ptr<VlxModule> module;
    {
        std::lock_guard lock(slotMutex);
        module = slot;
    }
    if (!module) {
        std::fputs("Fatal error: VlxModule must be initialized before use\n", stderr);
        std::fflush(stderr);
        std::abort();
    }
    return module;
}

void VlxComponent::setVlxModule(std::shared_ptr<VlxModule> module) {
    std::shared_ptr<VlxModule> previous;
    std::lock_guard lock(slotMutex);
    previous.swap(slot);  // released after the lock, in case its services log
    slot = std::move(module);
}

void VlxComponent::resetForTesting() { setVlxModule(nullptr); }

}  // namespace vlx
