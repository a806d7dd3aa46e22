#include "platform/desktopproxy/PerUserAuthorizationServices.h"

#include "platform/desktopproxy/DesktopProxyPreferences.h"

namespace vlx::platform {

PerUserAuthorizationServices::PerUserAuthorizationServices(std::function<void(const std::string&)> reporter)
    : reporter_(std::move(reporter)) {}

int PerUserAuthorizationServices::createAuthorization(std::uint32_t, Ref& ref) {
    ref = nextRef_++;
    return success;
}

int PerUserAuthorizationServices::copyRights(Ref ref, const std::vector<std::string>&, std::uint32_t) {
    return ref != 0 ? success : denied;
}

// A reference holds nothing, so freeing it does nothing.
void PerUserAuthorizationServices::freeAuthorization(Ref, std::uint32_t) {}

std::unique_ptr<INetworkPreferences> PerUserAuthorizationServices::createPreferences(const std::string&) {
    return DesktopProxyPreferences::forThisSession(reporter_);
}

std::unique_ptr<INetworkPreferences> PerUserAuthorizationServices::createPreferencesWithAuthorization(
    const std::string& name, Ref ref) {
    if (ref == 0) return nullptr;
    return createPreferences(name);
}

}  // namespace vlx::platform
