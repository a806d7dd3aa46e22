#pragma once

#include <string>
#include <system_error>

namespace vlx::platform {

// A way of starting programs when the user logs in.
class ILoginItems {
public:
    virtual ~ILoginItems() = default;
    // Makes program start at login; an error says why it could not.
    virtual std::error_code add(const std::string& program) = 0;
    // Stops program from starting at login, touching no other item; an error says why it could not.
    virtual std::error_code remove(const std::string& program) = 0;
};

}  // namespace vlx::platform
