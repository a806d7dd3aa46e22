#pragma once

#include "platform/files/FileDescriptor.h"

namespace vlx::platform {

// Tells, without waiting, whether the machine's network interfaces (one added or removed,
// set up or down, a carrier gained or lost) or their IPv4 addresses have changed since it
// was last asked, from the kernel's route notifications.
// One thread at a time.
class NetlinkAddressChanges {
public:
    NetlinkAddressChanges();
    NetlinkAddressChanges(const NetlinkAddressChanges&) = delete;
    NetlinkAddressChanges& operator=(const NetlinkAddressChanges&) = delete;

    // True at the first call and whenever something changed since the last one; always
    // true when the notifications cannot be had (or some were lost), so nothing is missed.
    bool changed();

private:
    FileDescriptor socket_;
    bool first_ = true;
};

}  // namespace vlx::platform
