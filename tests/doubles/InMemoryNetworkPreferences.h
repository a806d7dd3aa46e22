#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/INetworkPreferences.h"

namespace vlx::test {

// Network preferences held in memory: services, their committed proxies configuration,
// switches that make each step fail, and a record of the calls in order. Sessions opened
// from it share its state; a session's edits land only on commit.
class InMemoryNetworkPreferences : public std::enable_shared_from_this<InMemoryNetworkPreferences> {
public:
    // A service; proxies absent means it has no proxies configuration at all.
    void addService(platform::NetworkService service, std::optional<nlohmann::json> proxies = nlohmann::json::object());

    std::unique_ptr<platform::INetworkPreferences> open(const std::string& name);
    platform::NetworkPreferencesOpener opener();

    // Failure switches.
    void failOpen(bool fail);
    void failLock(bool fail);
    void failServices(bool fail);
    void failSetFor(const std::string& serviceID);
    void failCommit(bool fail);
    void failApply(bool fail);
    void failSnapshot(bool fail);
    void failRestore(bool fail);

    // Makes lock(true) wait until releaseLocks(); lockRequests() counts the waits begun.
    void holdLocks();
    void releaseLocks();
    void waitForLockRequests(size_t count);

    // The committed configuration of a service (null when it has none).
    nlohmann::json committed(const std::string& serviceID) const;
    // Replaces a service's committed configuration, as another program would.
    void setCommitted(const std::string& serviceID, const nlohmann::json& proxies);
    // "open:<name>", "lock", "unlock", "set:<id>", "commit", "apply", "snapshot", "restore", in call order.
    std::vector<std::string> calls() const;
    size_t count(const std::string& call) const;
    void clearCalls();

private:
    class Session;
    struct Entry {
        platform::NetworkService service;
        std::optional<nlohmann::json> proxies;
    };
    void record(const std::string& call);

    mutable std::mutex mutex_;
    std::condition_variable lockGate_;
    std::vector<Entry> services_;
    std::vector<std::string> calls_;
    bool failOpen_ = false, failLock_ = false, failServices_ = false, failCommit_ = false, failApply_ = false;
    bool failSnapshot_ = false, failRestore_ = false;
    std::set<std::string> failSetFor_;
    bool holdLocks_ = false;
    size_t lockRequests_ = 0;
};

}  // namespace vlx::test
