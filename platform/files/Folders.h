#pragma once

#include <string>
#include <system_error>

#include <sys/types.h>

namespace vlx::platform {

// Folders made on the way to a file.
class Folders {
public:
    // Creates folder and each missing folder above it with the given permissions (before
    // the umask), leaving existing ones as they are; the error says why one could not be.
    static std::error_code create(const std::string& folder, mode_t mode);
};

}  // namespace vlx::platform
