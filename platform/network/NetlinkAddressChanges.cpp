/*
 * Watches the kernel's route netlink for link and IPv4 address events and reduces them to a
 * changed-since-last-call flag by draining the socket without blocking.
 */
#include "platform/network/NetlinkAddressChanges.h"

#include <cerrno>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

namespace vlx::platform {

NetlinkAddressChanges::NetlinkAddressChanges() {
    FileDescriptor fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE));
    // If the socket cannot be made or bound, socket_ stays empty and changed() always answers
    // true.
    if (!fd) return;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR;
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return;
    socket_ = std::move(fd);
}

bool NetlinkAddressChanges::changed() {
    // The first call answers true even when the queue is empty, so callers read the state once.
    bool changed = first_;
    first_ = false;
    if (!socket_) return true;
    // Every notification counts alike; they are read only to empty the queue.
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::recv(socket_.get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            changed = true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // ENOBUFS: the queue overflowed and notifications were lost.
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) changed = true;
        return changed;
    }
}

}  // namespace vlx::platform
