#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vlx::platform {

// A read-only snapshot of the machine's live network state as keys and values. The IPv4
// state of a service lives at "State:/Network/Service/<id>/IPv4" with "InterfaceName"
// and, when it has IPv4 addresses, "Addresses".
class IDynamicStore {
public:
    virtual ~IDynamicStore() = default;
    // Keys matching the whole regular expression, in the store's order; nothing on failure.
    virtual std::optional<std::vector<std::string>> copyKeyList(const std::string& pattern) = 0;
    // The value at key, when there is one.
    virtual std::optional<nlohmann::json> copyValue(const std::string& key) = 0;
};

// Opens a store under a client name; nullptr when none can be opened.
using DynamicStoreOpener = std::function<std::unique_ptr<IDynamicStore>(const std::string& name)>;

}  // namespace vlx::platform
