/*
 * Admits an address found in the cached local networks, rereading them only after a reported
 * change or a failed read.
 */
#include "proxy/SourceCheck.h"

namespace vlx {

void SourceCheck::refresh() {
    if (!changes_.changed() && !stale_) return;
    auto networks = LocalNetworks::ofThisMachine();
    stale_ = !networks;
    networks_ = networks ? std::move(*networks) : LocalNetworks();
}

bool SourceCheck::admits(std::uint32_t address) {
    if (networks_.contains(address)) return true;
    refresh();
    return networks_.contains(address);
}

}  // namespace vlx
