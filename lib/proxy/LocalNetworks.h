#pragma once

#include <cstdint>
#include <optional>
#include <vector>

struct ifaddrs;

namespace vlx {

// The IPv4 networks the local proxy serves: loopback, each address of this machine's
// interfaces, and the subnet of each address whose link is up and running (address and
// prefix, as the interface carries it).
// Immutable once made; a lookup is a short scan of a few masks.
class LocalNetworks {
public:
    // Loopback only.
    LocalNetworks();
    // The networks of a getifaddrs list, with loopback; entries other than IPv4 are skipped,
    // and one of a link that is not up and running serves its own address only.
    static LocalNetworks of(const ifaddrs* list);
    // The networks of this machine's interfaces now; nothing when they cannot be listed.
    static std::optional<LocalNetworks> ofThisMachine();

    // address in network byte order, as in sockaddr_in.
    bool contains(std::uint32_t address) const;

private:
    struct Subnet {
        std::uint32_t network;  // network byte order, masked
        std::uint32_t mask;     // network byte order
    };

    void add(std::uint32_t address, std::uint32_t mask);

    std::vector<Subnet> subnets_;
};

}  // namespace vlx
