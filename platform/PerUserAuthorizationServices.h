#pragma once

#include <atomic>

#include "platform/IAuthorizationServices.h"

namespace vlx::platform {

// The desktop's proxy configuration belongs to the user, so changing it needs no
// administrator: every right is granted at once, without a dialog. Its preferences are
// the desktop's proxy settings; none can be opened when their schema is not installed.
class PerUserAuthorizationServices : public IAuthorizationServices {
public:
    int createAuthorization(std::uint32_t flags, Ref& ref) override;
    int copyRights(Ref ref, const std::vector<std::string>& rights, std::uint32_t flags) override;
    void freeAuthorization(Ref ref, std::uint32_t flags) override;
    std::unique_ptr<INetworkPreferences> createPreferences(const std::string& name) override;
    std::unique_ptr<INetworkPreferences> createPreferencesWithAuthorization(const std::string& name, Ref ref) override;

private:
    std::atomic<Ref> nextRef_{1};
};

} // namespace vlx::platform
