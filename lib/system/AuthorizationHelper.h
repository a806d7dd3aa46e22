#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

#include "platform/IAuthorizationServices.h"
#include "platform/INetworkPreferences.h"

namespace vlx {

// Obtains the rights to change the network settings, keeps the one authorization for as
// long as it holds, and opens preferences sessions with it. Its own failures are printed
// to standard output, never logged. Safe to use from several threads.
class AuthorizationHelper {
public:
    using Ref = platform::IAuthorizationServices::Ref;
    // The client name of every preferences session it opens.
    static constexpr const char* preferencesName = "vantrel";

    explicit AuthorizationHelper(std::shared_ptr<platform::IAuthorizationServices> services);
    // Gives up the authorization it still holds.
    ~AuthorizationHelper();
    AuthorizationHelper(const AuthorizationHelper&) = delete;
    AuthorizationHelper& operator=(const AuthorizationHelper&) = delete;

    // The process's helper, over this system's authorization services.
    static std::shared_ptr<AuthorizationHelper> shared();

    // The held authorization while it still verifies, else a new one (a cancelled request
    // counts as granted); nothing on failure.
    std::optional<Ref> requestAuthorization();
    // A preferences session opened with requestAuthorization()'s authorization; nullptr without one.
    std::unique_ptr<platform::INetworkPreferences> createAuthorizedPreferences();
    // Whether the network preferences can be locked, without waiting, with no authorization.
    bool canModifyNetworkSettings();
    // Runs work when the preferences can be changed with or without an authorization;
    // nothing, and work not run, when neither is possible. What work throws passes on.
    template <typename F>
    auto executeWithPrivileges(F&& work) -> std::optional<std::invoke_result_t<F>> {
        static_assert(!std::is_void_v<std::invoke_result_t<F>>, "work must return a value");
        if (canModifyNetworkSettings() || requestAuthorization()) return std::forward<F>(work)();
        printFailure("Failed to obtain authorization");
        return std::nullopt;
    }
    // Gives up the held authorization, if any; the next request asks again.
    void releaseAuthorization();

private:
    bool verifyAuthorization(Ref ref);
    static void printFailure(const std::string& line);

    const std::shared_ptr<platform::IAuthorizationServices> services_;
    std::mutex mutex_;
    std::optional<Ref> authRef_;
};

}  // namespace vlx
