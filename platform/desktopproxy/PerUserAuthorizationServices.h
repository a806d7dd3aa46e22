#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "platform/IAuthorizationServices.h"

namespace vlx::platform {

// The desktop's proxy configuration belongs to the user, so changing it needs no
// administrator: every right is granted at once, without a dialog. Its preferences are
// the proxy settings of the user's desktop session; none can be opened when the session
// has none we can change.
class PerUserAuthorizationServices : public IAuthorizationServices {
public:
    // reporter receives the failures of the preferences it opens; absent: standard output.
    explicit PerUserAuthorizationServices(std::function<void(const std::string&)> reporter = {});

    int createAuthorization(std::uint32_t flags, Ref& ref) override;
    int copyRights(Ref ref, const std::vector<std::string>& rights, std::uint32_t flags) override;
    void freeAuthorization(Ref ref, std::uint32_t flags) override;
    std::unique_ptr<INetworkPreferences> createPreferences(const std::string& name) override;
    std::unique_ptr<INetworkPreferences> createPreferencesWithAuthorization(const std::string& name, Ref ref) override;

private:
    const std::function<void(const std::string&)> reporter_;
    std::atomic<Ref> nextRef_{1};
};

}  // namespace vlx::platform
