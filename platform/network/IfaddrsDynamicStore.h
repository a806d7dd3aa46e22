#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/IDynamicStore.h"

struct ifaddrs;

namespace vlx::platform {

// The live state of the machine's interfaces, taken from getifaddrs when the store is
// opened: one "State:/Network/Service/<interface>/IPv4" key, holding "InterfaceName" and
// "Addresses", per interface that is up and carries an IPv4 address, as a service has
// IPv4 state only while it is configured and active. A tunnel that is down or has no
// address is no connection.
class IfaddrsDynamicStore : public IDynamicStore {
public:
    struct Entry {
        std::string key;
        nlohmann::json value;
    };
    explicit IfaddrsDynamicStore(std::vector<Entry> entries);

    // A snapshot of the interfaces now; nothing when they cannot be listed.
    static std::unique_ptr<IfaddrsDynamicStore> open();
    // The entries of a getifaddrs list, in the order it first names each interface.
    static std::vector<Entry> entriesFrom(const ifaddrs* list);

    std::optional<std::vector<std::string>> copyKeyList(const std::string& pattern) override;
    std::optional<nlohmann::json> copyValue(const std::string& key) override;

    // The key of an interface's IPv4 state.
    static std::string ipv4Key(const std::string& interfaceName);

private:
    const std::vector<Entry> entries_;
};

}  // namespace vlx::platform
