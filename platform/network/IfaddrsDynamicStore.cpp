/*
 * Builds a fixed snapshot of the interfaces that are up and have IPv4 addresses, taken from
 * getifaddrs, and answers key and value queries from it. Nothing changes after open(), so a fresh
 * view needs a new store.
 */
#include "platform/network/IfaddrsDynamicStore.h"

#include <algorithm>
#include <regex>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace vlx::platform {

namespace {
struct IfaddrsFree {
    void operator()(ifaddrs* list) const { ::freeifaddrs(list); }
};
}  // namespace

IfaddrsDynamicStore::IfaddrsDynamicStore(std::vector<Entry> entries) : entries_(std::move(entries)) {}

std::string IfaddrsDynamicStore::ipv4Key(const std::string& interfaceName) {
    return "State:/Network/Service/" + interfaceName + "/IPv4";
}

std::unique_ptr<IfaddrsDynamicStore> IfaddrsDynamicStore::open() {
    ifaddrs* raw = nullptr;
    if (::getifaddrs(&raw) != 0) return nullptr;
    // The list is freed when open() returns, after entriesFrom() has copied the names and address
    // text it needs.
    std::unique_ptr<ifaddrs, IfaddrsFree> list(raw);
    return std::make_unique<IfaddrsDynamicStore>(entriesFrom(list.get()));
}

std::vector<IfaddrsDynamicStore::Entry> IfaddrsDynamicStore::entriesFrom(const ifaddrs* list) {
    struct Seen {
        std::string name;
        bool up = false;
        nlohmann::json addresses = nlohmann::json::array();
    };
    // In the order the kernel first lists each interface (its index order).
    std::vector<Seen> seen;
    // getifaddrs gives a separate record for each address, and for link data, so one name can
    // appear several times; the records are merged by name.
    for (const ifaddrs* it = list; it; it = it->ifa_next) {
        if (!it->ifa_name) continue;
        auto found = std::find_if(seen.begin(), seen.end(), [&](const Seen& s) { return s.name == it->ifa_name; });
        Seen& entry = found != seen.end() ? *found : seen.emplace_back(Seen{it->ifa_name});
        // An interface counts as up if any one of its records carries IFF_UP.
        if (it->ifa_flags & IFF_UP) entry.up = true;
        if (it->ifa_addr && it->ifa_addr->sa_family == AF_INET) {
            char text[INET_ADDRSTRLEN] = {};
            const auto* in = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
            if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) entry.addresses.push_back(text);
        }
    }
    std::vector<Entry> entries;
    for (auto& s : seen) {
        if (!s.up || s.addresses.empty()) continue;
        entries.push_back(
            Entry{ipv4Key(s.name), nlohmann::json{{"InterfaceName", s.name}, {"Addresses", std::move(s.addresses)}}});
    }
    return entries;
}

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

// Returns the first entry with exactly this key; names are merged in entriesFrom(), so there is at
// most one.
std::optional<nlohmann::json> IfaddrsDynamicStore::copyValue(const std::string& key) {
    for (const auto& e : entries_) {
        if (e.key == key) return e.value;
    }
    return std::nullopt;
}

}  // namespace vlx::platform
