#include "di/VlxComponent.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace vlx {

namespace {
// Read from connection and update threads while the shell may replace it.
std::atomic<std::shared_ptr<VlxModule>>& slot() {
    static std::atomic<std::shared_ptr<VlxModule>> module;
    return module;
}
} // namespace

std::shared_ptr<VlxModule> VlxComponent::vlxModule() {
    auto module = slot().load();
    if (!module) {
        std::fputs("Fatal error: VlxModule must be initialized before use\n", stderr);
        std::fflush(stderr);
        std::abort();
    }
    return module;
}

void VlxComponent::setVlxModule(std::shared_ptr<VlxModule> module) { slot().store(std::move(module)); }

void VlxComponent::resetForTesting() { slot().store(nullptr); }

} // namespace vlx
