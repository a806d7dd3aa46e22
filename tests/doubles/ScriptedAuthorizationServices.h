#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/IAuthorizationServices.h"

namespace vlx::test {

// Authorization services that answer from a script and record every call. A rights
// request (interaction allowed) takes the next scripted status, success when none is
// left; a verification (no interaction) answers verifyStatus for a live reference.
class ScriptedAuthorizationServices : public platform::IAuthorizationServices {
public:
    explicit ScriptedAuthorizationServices(platform::NetworkPreferencesOpener preferences = {});

    void setCreateStatus(int status);
    void scriptRequests(std::vector<int> statuses);
    void setVerifyStatus(int status);

    int createAuthorization(std::uint32_t flags, Ref& ref) override;
    int copyRights(Ref ref, const std::vector<std::string>& rights, std::uint32_t flags) override;
    void freeAuthorization(Ref ref, std::uint32_t flags) override;
    std::unique_ptr<platform::INetworkPreferences> createPreferences(const std::string& name) override;
    std::unique_ptr<platform::INetworkPreferences> createPreferencesWithAuthorization(const std::string& name,
                                                                                      Ref ref) override;

    struct Call {
        std::string what;  // "create", "request", "verify", "free", "preferences", "authorizedPreferences"
        Ref ref = 0;
        std::uint32_t flags = 0;
        std::vector<std::string> rights;
        std::string name;
    };
    std::vector<Call> calls() const;
    size_t count(const std::string& what) const;
    // Rights requests that would have shown a dialog.
    size_t dialogs() const { return count("request"); }

private:
    void record(Call call);

    platform::NetworkPreferencesOpener preferences_;
    mutable std::mutex mutex_;
    int createStatus_ = success;
    std::deque<int> requests_;
    int verifyStatus_ = success;
    Ref nextRef_ = 100;
    std::vector<Call> calls_;
};

}  // namespace vlx::test
