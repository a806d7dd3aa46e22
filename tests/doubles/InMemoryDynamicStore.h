#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/IDynamicStore.h"

namespace vlx::test {

// A dynamic store of fixed keys and values, in insertion order; may refuse to open.
class InMemoryDynamicStore : public std::enable_shared_from_this<InMemoryDynamicStore> {
public:
    void set(const std::string& key, nlohmann::json value);
    // The IPv4 state of an interface: "InterfaceName" and, when given, "Addresses".
    void setInterface(const std::string& name, std::optional<nlohmann::json> addresses = std::nullopt);
    void failOpen(bool fail);
    void failKeyList(bool fail);

    platform::DynamicStoreOpener opener();
    size_t opened() const;

private:
    class Handle;
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, nlohmann::json>> entries_;
    bool failOpen_ = false;
    bool failKeyList_ = false;
    size_t opened_ = 0;
};

}  // namespace vlx::test
