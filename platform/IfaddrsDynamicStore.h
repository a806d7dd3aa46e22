#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/IDynamicStore.h"

namespace vlx::platform {

// The live state of the machine's interfaces, taken from getifaddrs when the store is
// opened: one "State:/Network/Service/<interface>/IPv4" key per interface the kernel
// lists, holding "InterfaceName" and, when the interface has IPv4 addresses, "Addresses".
class IfaddrsDynamicStore : public IDynamicStore {
public:
    struct Entry {
        std::string key;
        nlohmann::json value;
    };
    explicit IfaddrsDynamicStore(std::vector<Entry> entries);

    // A snapshot of the interfaces now; nothing when they cannot be listed.
    static std::unique_ptr<IfaddrsDynamicStore> open();

    std::optional<std::vector<std::string>> copyKeyList(const std::string& pattern) override;
    std::optional<nlohmann::json> copyValue(const std::string& key) override;

    // The key of an interface's IPv4 state.
    static std::string ipv4Key(const std::string& interfaceName);

private:
    const std::vector<Entry> entries_;
};

} // namespace vlx::platform
