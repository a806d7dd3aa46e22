/*
 * Emulates a network-preferences store for tests: a shared list of services with their committed
 * proxies configurations, failure switches, and a log of calls. open and opener create Sessions
 * that hold a shared pointer back to the store. Each Session keeps its own staged edits:
 * setProxiesConfiguration fills them and commitChanges copies them onto the shared entries. Every
 * shared read or write happens under the store's mutex. lockGate_ lets a test hold lock(true)
 * callers and wait until a number of lock calls have begun.
 */
#include "doubles/InMemoryNetworkPreferences.h"

#include <algorithm>

namespace vlx::test {

class InMemoryNetworkPreferences::Session : public platform::INetworkPreferences {
public:
    explicit Session(std::shared_ptr<InMemoryNetworkPreferences> store) : store_(std::move(store)) {}

    // Records and counts the call, then wakes waitForLockRequests. With wait it blocks while
    // holdLocks_ is set; without wait it returns at once even when locks are held. The result
    // reflects failLock_ as read after any wait.
    bool lock(bool wait) override {
        std::unique_lock lock(store_->mutex_);
        store_->calls_.push_back("lock");
        ++store_->lockRequests_;
        store_->lockGate_.notify_all();
        if (wait) store_->lockGate_.wait(lock, [this] { return !store_->holdLocks_; });
        return !store_->failLock_;
    }
    void unlock() override { store_->record("unlock"); }
    std::optional<std::vector<platform::NetworkService>> copyAllServices() override {
        std::lock_guard lock(store_->mutex_);
        if (store_->failServices_) return std::nullopt;
        std::vector<platform::NetworkService> out;
        for (const auto& e : store_->services_) out.push_back(e.service);
        return out;
    }
    bool hasProxiesProtocol(const std::string& serviceID) override {
        std::lock_guard lock(store_->mutex_);
        auto* entry = findLocked(serviceID);
        return entry && entry->proxies;
    }
    // A value this session staged wins over the committed one, so a session reads its own
    // uncommitted edits; an unknown service or one without proxies gives null.
    nlohmann::json proxiesConfiguration(const std::string& serviceID) override {
        auto staged = staged_.find(serviceID);
        if (staged != staged_.end()) return staged->second;
        std::lock_guard lock(store_->mutex_);
        auto* entry = findLocked(serviceID);
        return entry && entry->proxies ? *entry->proxies : nlohmann::json();
    }
    // The call is recorded even when it fails. Staging does not check that the service exists;
    // commitChanges skips unknown ids.
    bool setProxiesConfiguration(const std::string& serviceID, const nlohmann::json& configuration) override {
        std::lock_guard lock(store_->mutex_);
        store_->calls_.push_back("set:" + serviceID);
        if (store_->failSetFor_.count(serviceID)) return false;
        staged_[serviceID] = configuration;
        return true;
    }
    // On failure the staged edits stay, so a later successful commit still lands them; other
    // sessions see the changes only after this copy.
    bool commitChanges() override {
        std::lock_guard lock(store_->mutex_);
        store_->calls_.push_back("commit");
        if (store_->failCommit_) return false;
        for (auto& [id, configuration] : staged_) {
            if (auto* entry = findLocked(id)) entry->proxies = configuration;
        }
        staged_.clear();
        return true;
    }
    // Only records the call and reports failApply_; it changes no state.
    bool applyChanges() override {
        std::lock_guard lock(store_->mutex_);
        store_->calls_.push_back("apply");
        return !store_->failApply_;
    }
    // Every service's committed configuration by id, null for one without proxies.
    std::optional<nlohmann::json> desktopProxySnapshot() override {
        std::lock_guard lock(store_->mutex_);
        store_->calls_.push_back("snapshot");
        if (store_->failSnapshot_) return std::nullopt;
        // For example, service A with {"HTTPEnable":1} and service B without proxies give
        // {"A":{"HTTPEnable":1},"B":null}; services with no id are left out.
        nlohmann::json snapshot = nlohmann::json::object();
        for (const auto& e : store_->services_) {
            if (e.service.serviceID) snapshot[*e.service.serviceID] = e.proxies ? *e.proxies : nlohmann::json();
        }
        return snapshot;
    }
    bool restoreDesktopProxySnapshot(const nlohmann::json& snapshot) override {
        std::lock_guard lock(store_->mutex_);
        store_->calls_.push_back("restore");
        // A snapshot that is not an object fails after the call is recorded; ids of unknown
        // services are skipped.
        if (store_->failRestore_ || !snapshot.is_object()) return false;
        for (const auto& [id, proxies] : snapshot.items()) {
            auto* entry = findLocked(id);
            if (!entry) continue;
            // Key for key onto a configuration, a null removing the key, as a desktop puts back single keys.
            if (proxies.is_object() && entry->proxies && entry->proxies->is_object()) {
                // For example, committed {"HTTPEnable":1,"HTTPPort":8080} and snapshot value
                // {"HTTPPort":null,"SOCKSEnable":1} give {"HTTPEnable":1,"SOCKSEnable":1}.
                for (const auto& [key, value] : proxies.items()) {
                    if (value.is_null()) {
                        entry->proxies->erase(key);
                    } else {
                        (*entry->proxies)[key] = value;
                    }
                }
                continue;
            }
            // Otherwise the value replaces the configuration wholesale, and a null leaves the
            // service with no proxies configuration.
            entry->proxies = proxies.is_null() ? std::nullopt : std::optional<nlohmann::json>(proxies);
        }
        return true;
    }
    // Each staged configuration by service, with a null for each committed key it drops.
    std::optional<nlohmann::json> stagedDesktopProxyValues() override {
        std::lock_guard lock(store_->mutex_);
        // Nothing staged gives nullopt rather than an empty object.
        if (staged_.empty()) return std::nullopt;
        nlohmann::json values = nlohmann::json::object();
        for (const auto& [id, configuration] : staged_) {
            nlohmann::json written = configuration;
            auto* entry = findLocked(id);
            // For example, committed {"A":1,"B":2} and staged {"A":3} give {"A":3,"B":null};
            // passed to restoreDesktopProxySnapshot, this turns the committed value into the
            // staged one.
            if (written.is_object() && entry && entry->proxies && entry->proxies->is_object()) {
                for (const auto& [key, value] : entry->proxies->items()) {
                    if (!written.contains(key)) written[key] = nullptr;
                }
            }
            values[id] = std::move(written);
        }
        return values;
    }

private:
    // Caller must hold store_->mutex_. A service without an id never matches. The pointer goes
    // into services_ and is valid only while the lock is held, since addService may reallocate the
    // vector.
    Entry* findLocked(const std::string& serviceID) {
        for (auto& e : store_->services_) {
            if (e.service.serviceID == serviceID) return &e;
        }
        return nullptr;
    }

    std::shared_ptr<InMemoryNetworkPreferences> store_;
    // This session's edits by service id until commit; other sessions do not see them.
    std::map<std::string, nlohmann::json> staged_;
};

void InMemoryNetworkPreferences::addService(platform::NetworkService service, std::optional<nlohmann::json> proxies) {
    std::lock_guard lock(mutex_);
    services_.push_back(Entry{std::move(service), std::move(proxies)});
}

// The open is recorded before the lock is taken because record locks the non-recursive mutex
// itself; a refused open therefore still appears in calls().
std::unique_ptr<platform::INetworkPreferences> InMemoryNetworkPreferences::open(const std::string& name) {
    record("open:" + name);
    std::lock_guard lock(mutex_);
    if (failOpen_) return nullptr;
    return std::make_unique<Session>(shared_from_this());
}

platform::NetworkPreferencesOpener InMemoryNetworkPreferences::opener() {
    return [self = shared_from_this()](const std::string& name) { return self->open(name); };
}

void InMemoryNetworkPreferences::failOpen(bool fail) {
    std::lock_guard lock(mutex_);
    failOpen_ = fail;
}
void InMemoryNetworkPreferences::failLock(bool fail) {
    std::lock_guard lock(mutex_);
    failLock_ = fail;
}
void InMemoryNetworkPreferences::failServices(bool fail) {
    std::lock_guard lock(mutex_);
    failServices_ = fail;
}
void InMemoryNetworkPreferences::failSetFor(const std::string& id) {
    std::lock_guard lock(mutex_);
    failSetFor_.insert(id);
}
void InMemoryNetworkPreferences::failCommit(bool fail) {
    std::lock_guard lock(mutex_);
    failCommit_ = fail;
}
void InMemoryNetworkPreferences::failApply(bool fail) {
    std::lock_guard lock(mutex_);
    failApply_ = fail;
}
void InMemoryNetworkPreferences::failSnapshot(bool fail) {
    std::lock_guard lock(mutex_);
    failSnapshot_ = fail;
}
void InMemoryNetworkPreferences::failRestore(bool fail) {
    std::lock_guard lock(mutex_);
    failRestore_ = fail;
}

// Creates a configuration even for a service that had none; an unknown id changes nothing.
void InMemoryNetworkPreferences::setCommitted(const std::string& serviceID, const nlohmann::json& proxies) {
    std::lock_guard lock(mutex_);
    for (auto& e : services_) {
        if (e.service.serviceID == serviceID) e.proxies = proxies;
    }
}

void InMemoryNetworkPreferences::holdLocks() {
    std::lock_guard lock(mutex_);
    holdLocks_ = true;
}

void InMemoryNetworkPreferences::releaseLocks() {
    std::lock_guard lock(mutex_);
    holdLocks_ = false;
    // Wakes callers blocked in lock(true) so they recheck holdLocks_.
    lockGate_.notify_all();
}

void InMemoryNetworkPreferences::waitForLockRequests(size_t count) {
    std::unique_lock lock(mutex_);
    // Counts every lock call, waiting or not; a count already reached returns at once.
    lockGate_.wait(lock, [&] { return lockRequests_ >= count; });
}

nlohmann::json InMemoryNetworkPreferences::committed(const std::string& serviceID) const {
    std::lock_guard lock(mutex_);
    for (const auto& e : services_) {
        if (e.service.serviceID == serviceID) return e.proxies ? *e.proxies : nlohmann::json();
    }
    // An unknown service and a service without proxies both give null.
    return nullptr;
}

std::vector<std::string> InMemoryNetworkPreferences::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

size_t InMemoryNetworkPreferences::count(const std::string& call) const {
    std::lock_guard lock(mutex_);
    // Counts exact matches, so count("set:A") ignores "set:B".
    return static_cast<size_t>(std::count(calls_.begin(), calls_.end(), call));
}

void InMemoryNetworkPreferences::clearCalls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

void InMemoryNetworkPreferences::record(const std::string& call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
}

}  // namespace vlx::test
