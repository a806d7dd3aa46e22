/*
 * Takes one getifaddrs listing when open() runs and turns it into an in-memory table of keys and
 * JSON values, one per interface name. copyKeyList and copyValue then answer only from that table,
 * so later changes to the interfaces are not seen until a new store is opened.
 */
#include "platform/IfaddrsDynamicStore.h"

#include <regex>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

namespace vlx::platform {

namespace {
// Lets the unique_ptr hand the list back to freeifaddrs once open() has built its entries.
struct IfaddrsFree {
    void operator()(ifaddrs* list) const { ::freeifaddrs(list); }
};
} // namespace

IfaddrsDynamicStore::IfaddrsDynamicStore(std::vector<Entry> entries) : entries_(std::move(entries)) {}

std::string IfaddrsDynamicStore::ipv4Key(const std::string& interfaceName) {
    return "State:/Network/Service/" + interfaceName + "/IPv4";
}

std::unique_ptr<IfaddrsDynamicStore> IfaddrsDynamicStore::open() {
    ifaddrs* raw = nullptr;
    if (::getifaddrs(&raw) != 0) return nullptr;
    std::unique_ptr<ifaddrs, IfaddrsFree> list(raw);

    // Keys in the order the kernel first lists each interface (its index order).
    std::vector<Entry> entries;
    // Finds an interface's entry by a linear scan and creates it on first sight, so an interface
    // that getifaddrs lists once per address family still yields a single key.
    auto entryFor = [&entries](const std::string& name) -> Entry& {
        for (auto& e : entries) {
            if (e.value["InterfaceName"] == name) return e;
        }
        entries.push_back(Entry{ipv4Key(name), nlohmann::json{{"InterfaceName", name}}});
        return entries.back();
    };
    for (ifaddrs* it = list.get(); it; it = it->ifa_next) {
        if (!it->ifa_name) continue;
        Entry& entry = entryFor(it->ifa_name);
        // Only IPv4 addresses are kept; an interface with none still has its entry, just without
        // "Addresses".
        if (it->ifa_addr && it->ifa_addr->sa_family == AF_INET) {
            char text[INET_ADDRSTRLEN] = {};
            const auto* in = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
            if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) entry.value["Addresses"].push_back(text);
        }
    }
    return std::make_unique<IfaddrsDynamicStore>(std::move(entries));
}

// The pattern is a POSIX extended regular expression that must match the whole key. A malformed
// pattern gives nothing, while a valid one that matches no key gives an empty list.
std::optional<std::vector<std::string>> IfaddrsDynamicStore::copyKeyList(const std::string& pattern) {
    std::regex expression;
    try {
        expression = std::regex(pattern, std::regex::extended);
    } catch (const std::regex_error&) {
        return std::nullopt;
    }
    std::vector<std::string> keys;
    for (const auto& e : entries_) {
        if (std::regex_match(e.key, expression)) keys.push_back(e.key);
    }
    return keys;
}

// Exact key lookup, returning a copy of the stored JSON.
std::optional<nlohmann::json> IfaddrsDynamicStore::copyValue(const std::string& key) {
    for (const auto& e : entries_) {
        if (e.key == key) return e.value;
    }
    return std::nullopt;
}

} // namespace vlx::platform
