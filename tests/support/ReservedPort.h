#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/files/FileDescriptor.h"

namespace vlx::test {

// A TCP port kept from every other test process for as long as the object lives, for peers
// that must be told their port before they bind it (squid, tinyproxy, the local proxy, the
// application's settings). It comes from outside the kernel's ephemeral range, so no
// outgoing connection is given it; an flock on a file per port in a folder shared by every
// test process (directory()) reserves it; and it was bindable on every interface when
// handed out. Throws std::runtime_error saying why when no port can be had.
class ReservedPort {
public:
    ReservedPort();
    ReservedPort(ReservedPort&&) noexcept = default;
    ReservedPort& operator=(ReservedPort&&) noexcept = default;
    ReservedPort(const ReservedPort&) = delete;
    ReservedPort& operator=(const ReservedPort&) = delete;

    int port() const { return port_; }

    // The folder of the lock files (shared by every user of the machine).
    static std::string directory();
    // The ports handed out, ascending: 20000-32767 less the ephemeral range given as
    // "low high" (the text of /proc/sys/net/ipv4/ip_local_port_range); where that leaves
    // none, 1024-65535 less the ephemeral range.
    static std::vector<int> candidates(const std::string& ephemeralRange);

private:
    int port_ = 0;
    platform::FileDescriptor lock_;
};

}  // namespace vlx::test
