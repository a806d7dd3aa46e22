#pragma once

#include <cstdint>

#include "platform/network/NetlinkAddressChanges.h"
#include "proxy/LocalNetworks.h"

namespace vlx {

// Whom the local proxy serves: this machine and the devices on its own networks, never a
// source routed in from elsewhere. The networks are read again when the kernel reports
// that interfaces or their addresses changed; while they cannot be read, only loopback is
// served. One thread (the acceptor's), so the networks are a plain copy that no lock guards.
class SourceCheck {
public:
    SourceCheck() = default;
    SourceCheck(const SourceCheck&) = delete;
    SourceCheck& operator=(const SourceCheck&) = delete;

    // Reads the networks again when they changed since the last call or the last read failed.
    void refresh();
    // True when a peer at address (network byte order) may be served. A source outside
    // the known networks is judged again against fresh ones before it is refused.
    bool admits(std::uint32_t address);

private:
    platform::NetlinkAddressChanges changes_;
    LocalNetworks networks_;
    bool stale_ = true;  // never read, or the last read failed
};

}  // namespace vlx
