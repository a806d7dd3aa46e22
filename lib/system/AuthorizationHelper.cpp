/*
 * Holds at most one system authorization under a mutex, reusing it while it still verifies for the
 * network-preferences right and replacing it otherwise. requestAuthorization is the only path that
 * creates one; createAuthorizedPreferences and executeWithPrivileges build on it.
 * releaseAuthorization and the destructor free it with its rights destroyed. Failures are printed
 * to standard output.
 */
#include "system/AuthorizationHelper.h"

#include <iostream>
#include <string>
#include <vector>

#include "platform/desktopproxy/PerUserAuthorizationServices.h"

namespace vlx {

namespace {
using Services = platform::IAuthorizationServices;

// The rights asked for interactively when a new authorization is made; the list is built once, on
// first use.
const std::vector<std::string>& networkRights() {
    static const std::vector<std::string> rights{
        "system.preferences",
        "system.preferences.network",
        "system.services.systemconfiguration.network",
        "com.apple.ServiceManagement.daemons.modify",
    };
    return rights;
}
}  // namespace

AuthorizationHelper::AuthorizationHelper(std::shared_ptr<platform::IAuthorizationServices> services)
    : services_(std::move(services)) {}

AuthorizationHelper::~AuthorizationHelper() { releaseAuthorization(); }

std::shared_ptr<AuthorizationHelper> AuthorizationHelper::shared() {
    static const auto helper =
        std::make_shared<AuthorizationHelper>(std::make_shared<platform::PerUserAuthorizationServices>());
    return helper;
}

void AuthorizationHelper::printFailure(const std::string& line) { std::cout << line << std::endl; }

bool AuthorizationHelper::verifyAuthorization(Ref ref) {
    // Verification asks only for the single network right, extending and accepting a partial
    // grant, without the interaction flag.
    return services_->copyRights(ref, {"system.preferences.network"},
                                 Services::extendRights | Services::partialRights) == Services::success;
}

std::optional<AuthorizationHelper::Ref> AuthorizationHelper::requestAuthorization() {
    std::lock_guard lock(mutex_);
    if (authRef_) {
        if (verifyAuthorization(*authRef_)) return authRef_;
        // No longer good: given up rather than leaked.
        services_->freeAuthorization(*authRef_, Services::destroyRights);
        authRef_.reset();
    }
    Ref ref = 0;
    // A zero ref is treated as failure even when the status reports success.
    int status = services_->createAuthorization(Services::extendRights, ref);
    if (status != Services::success || ref == 0) {
        printFailure("Failed to create authorization: " + std::to_string(status));
        return std::nullopt;
    }
    status = services_->copyRights(
        ref, networkRights(),
        Services::interactionAllowed | Services::extendRights | Services::preAuthorize | Services::partialRights);
    // A cancelled prompt is kept like a success, so the ref is cached and later requests only
    // verify it again.
    if (status == Services::success || status == Services::canceled) {
        authRef_ = ref;
        return ref;
    }
    // Any other status frees the new ref, so nothing leaks and nothing is cached.
    services_->freeAuthorization(ref, Services::destroyRights);
    printFailure("Failed to copy rights: " + std::to_string(status));
    return std::nullopt;
}

std::unique_ptr<platform::INetworkPreferences> AuthorizationHelper::createAuthorizedPreferences() {
    auto ref = requestAuthorization();
    if (!ref) return nullptr;
    return services_->createPreferencesWithAuthorization(preferencesName, *ref);
}

bool AuthorizationHelper::canModifyNetworkSettings() {
    auto preferences = services_->createPreferences(preferencesName);
    if (!preferences) return false;
    // A non-waiting lock that succeeds shows that the preferences can be changed without
    // authorization; it is released at once.
    if (!preferences->lock(false)) return false;
    preferences->unlock();
    return true;
}

void AuthorizationHelper::releaseAuthorization() {
    std::lock_guard lock(mutex_);
    if (!authRef_) return;
    services_->freeAuthorization(*authRef_, Services::destroyRights);
    authRef_.reset();
}

}  // namespace vlx
