/*
 * Serves a fixed set of key/value entries through the dynamic-store interface for tests. Entries
 * are appended by set or setInterface. opener hands out a function that, given the right name,
 * makes a Handle sharing this store. Each Handle reads the live entries under the store's mutex,
 * so values set after opening are seen. Switches make opening or key listing fail.
 */
#include "doubles/InMemoryDynamicStore.h"

#include <regex>

namespace vlx::test {

class InMemoryDynamicStore::Handle : public platform::IDynamicStore {
public:
    explicit Handle(std::shared_ptr<InMemoryDynamicStore> store) : store_(std::move(store)) {}
    // Matches whole keys against a POSIX extended regular expression, in insertion order; a
    // malformed pattern throws std::regex_error.
    std::optional<std::vector<std::string>> copyKeyList(const std::string& pattern) override {
        std::lock_guard lock(store_->mutex_);
        if (store_->failKeyList_) return std::nullopt;
        std::regex expression(pattern, std::regex::extended);
        std::vector<std::string> keys;
        for (const auto& [key, value] : store_->entries_) {
            if (std::regex_match(key, expression)) keys.push_back(key);
        }
        return keys;
    }
    // set appends and never replaces, so after two sets of one key this returns the earlier value.
    std::optional<nlohmann::json> copyValue(const std::string& key) override {
        std::lock_guard lock(store_->mutex_);
        for (const auto& [k, value] : store_->entries_) {
            if (k == key) return value;
        }
        return std::nullopt;
    }

private:
    std::shared_ptr<InMemoryDynamicStore> store_;
};

void InMemoryDynamicStore::set(const std::string& key, nlohmann::json value) {
    std::lock_guard lock(mutex_);
    entries_.emplace_back(key, std::move(value));
}

void InMemoryDynamicStore::setInterface(const std::string& name, std::optional<nlohmann::json> addresses) {
    nlohmann::json value{{"InterfaceName", name}};
    if (addresses) value["Addresses"] = *addresses;
    set("State:/Network/Service/" + name + "/IPv4", std::move(value));
}

void InMemoryDynamicStore::failOpen(bool fail) {
    std::lock_guard lock(mutex_);
    failOpen_ = fail;
}

void InMemoryDynamicStore::failKeyList(bool fail) {
    std::lock_guard lock(mutex_);
    failKeyList_ = fail;
}

platform::DynamicStoreOpener InMemoryDynamicStore::opener() {
    return [self = shared_from_this()](const std::string& name) -> std::unique_ptr<platform::IDynamicStore> {
        std::lock_guard lock(self->mutex_);
        // Only the name "VpnDetector" opens; any other name, or failOpen(true), yields nullptr and
        // leaves the open count unchanged.
        if (name != "VpnDetector" || self->failOpen_) return nullptr;
        ++self->opened_;
        return std::make_unique<Handle>(self);
    };
}

size_t InMemoryDynamicStore::opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

}  // namespace vlx::test
