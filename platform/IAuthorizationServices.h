#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/INetworkPreferences.h"

namespace vlx::platform {

// Rights to change the network settings, and preferences sessions opened with them.
class IAuthorizationServices {
public:
    using Ref = std::uint64_t;  // 0 is no reference

    // Status codes.
    static constexpr int success = 0;
    static constexpr int canceled = -60006;
    static constexpr int denied = -60007;

    // Flags, combinable.
    static constexpr std::uint32_t interactionAllowed = 1;
    static constexpr std::uint32_t extendRights = 2;
    static constexpr std::uint32_t partialRights = 4;
    static constexpr std::uint32_t destroyRights = 8;
    static constexpr std::uint32_t preAuthorize = 16;

    virtual ~IAuthorizationServices() = default;
    // Makes a new authorization with no rights yet; ref is set on success.
    virtual int createAuthorization(std::uint32_t flags, Ref& ref) = 0;
    // Asks for rights on ref; may ask the user when flags allow interaction.
    virtual int copyRights(Ref ref, const std::vector<std::string>& rights, std::uint32_t flags) = 0;
    // Gives ref up.
    virtual void freeAuthorization(Ref ref, std::uint32_t flags) = 0;
    // A preferences session without authorization; nullptr when none can be opened.
    virtual std::unique_ptr<INetworkPreferences> createPreferences(const std::string& name) = 0;
    // A preferences session carrying ref's rights; nullptr when none can be opened.
    virtual std::unique_ptr<INetworkPreferences> createPreferencesWithAuthorization(const std::string& name,
                                                                                    Ref ref) = 0;
};

}  // namespace vlx::platform
