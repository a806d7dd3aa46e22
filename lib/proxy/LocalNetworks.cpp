#include "proxy/LocalNetworks.h"

#include <algorithm>
#include <memory>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace vlx {

LocalNetworks::LocalNetworks() { add(htonl(INADDR_LOOPBACK), htonl(IN_CLASSA_NET)); }

LocalNetworks LocalNetworks::of(const ifaddrs* list) {
    LocalNetworks networks;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !entry->ifa_netmask) continue;
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        const auto* mask = reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask);
        // Linux keeps the addresses of a link that is down or has no carrier, with no route
        // to its subnet: a source of that subnet can only have been routed in from elsewhere.
        // The address itself is still this machine's (the kernel drops it as a source from
        // outside). A netmask of 0.0.0.0 would make every address of the internet "this
        // network": such an entry serves its own address only too.
        const bool linked = (entry->ifa_flags & (IFF_UP | IFF_RUNNING)) == (IFF_UP | IFF_RUNNING);
        const std::uint32_t netmask = linked && mask->sin_addr.s_addr != 0 ? mask->sin_addr.s_addr : ~0u;
        networks.add(address->sin_addr.s_addr, netmask);
    }
    return networks;
}

std::optional<LocalNetworks> LocalNetworks::ofThisMachine() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return std::nullopt;
    const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owner(list, &::freeifaddrs);
    return of(list);
}

bool LocalNetworks::contains(std::uint32_t address) const {
    return std::any_of(subnets_.begin(), subnets_.end(),
                       [address](const Subnet& subnet) { return (address & subnet.mask) == subnet.network; });
}

void LocalNetworks::add(std::uint32_t address, std::uint32_t mask) {
    const Subnet subnet{address & mask, mask};
    // Several addresses of one network add it once, so that lookups stay short.
    for (const Subnet& known : subnets_) {
        if (known.network == subnet.network && known.mask == subnet.mask) return;
    }
    subnets_.push_back(subnet);
}

}  // namespace vlx
