#include "doubles/ScriptedAuthorizationServices.h"

namespace vlx::test {

ScriptedAuthorizationServices::ScriptedAuthorizationServices(platform::NetworkPreferencesOpener preferences)
    : preferences_(std::move(preferences)) {}

void ScriptedAuthorizationServices::setCreateStatus(int status) {
    std::lock_guard lock(mutex_);
    createStatus_ = status;
}

void ScriptedAuthorizationServices::scriptRequests(std::vector<int> statuses) {
    std::lock_guard lock(mutex_);
    requests_.assign(statuses.begin(), statuses.end());
}

void ScriptedAuthorizationServices::setVerifyStatus(int status) {
    std::lock_guard lock(mutex_);
    verifyStatus_ = status;
}

int ScriptedAuthorizationServices::createAuthorization(std::uint32_t flags, Ref& ref) {
    std::lock_guard lock(mutex_);
    // On failure ref keeps whatever the caller passed, and that value is logged; on success
    // references run 100, 101, and so on.
    if (createStatus_ == success) ref = nextRef_++;
    calls_.push_back({"create", ref, flags, {}, {}});
    return createStatus_;
}

int ScriptedAuthorizationServices::copyRights(Ref ref, const std::vector<std::string>& rights, std::uint32_t flags) {
    std::lock_guard lock(mutex_);
    // Without the interaction flag the call is a verification, so it never uses up a scripted
    // request status.
    if (!(flags & interactionAllowed)) {
        calls_.push_back({"verify", ref, flags, rights, {}});
        return verifyStatus_;
    }
    calls_.push_back({"request", ref, flags, rights, {}});
    // An exhausted script answers success: after scriptRequests({s}), the first request returns s
    // and every later one success.
    if (requests_.empty()) return success;
    int status = requests_.front();
    requests_.pop_front();
    return status;
}

void ScriptedAuthorizationServices::freeAuthorization(Ref ref, std::uint32_t flags) {
    record({"free", ref, flags, {}, {}});
}

std::unique_ptr<platform::INetworkPreferences> ScriptedAuthorizationServices::createPreferences(
    const std::string& name) {
    record({"preferences", 0, 0, {}, name});
    // With no opener, both preference factories return null but the call is still logged.
    return preferences_ ? preferences_(name) : nullptr;
}

std::unique_ptr<platform::INetworkPreferences> ScriptedAuthorizationServices::createPreferencesWithAuthorization(
    const std::string& name, Ref ref) {
    record({"authorizedPreferences", ref, 0, {}, name});
    return preferences_ ? preferences_(name) : nullptr;
}

std::vector<ScriptedAuthorizationServices::Call> ScriptedAuthorizationServices::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

size_t ScriptedAuthorizationServices::count(const std::string& what) const {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& c : calls_) n += c.what == what;
    return n;
}

void ScriptedAuthorizationServices::record(Call call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
}

}  // namespace vlx::test
