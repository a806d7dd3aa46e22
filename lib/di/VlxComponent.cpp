#include "di/VlxComponent.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "core/GlobalSlot.h"

namespace vlx {

namespace {
// Read from worker threads while the shell may replace it. Never destroyed: detached tasks
// may still read it while static objects go away at exit.
GlobalSlot<VlxModule>& slot() {
    static GlobalSlot<VlxModule>* module = std::make_unique<GlobalSlot<VlxModule>>().release();
    return *module;
}
}  // namespace

std::shared_ptr<VlxModule> VlxComponent::vlxModule() {
    auto module = slot().get();
    if (!module) {
        std::fputs("Fatal error: VlxModule must be initialized before use\n", stderr);
        std::fflush(stderr);
        std::abort();
    }
    return module;
}

void VlxComponent::setVlxModule(std::shared_ptr<VlxModule> module) { slot().set(std::move(module)); }

void VlxComponent::resetForTesting() { setVlxModule(nullptr); }

}  // namespace vlx
