#pragma once

#include <string>
#include <system_error>

namespace vlx::platform {

// A file the application could not read and never writes over: renamed beside itself as
// "<path>.corrupt-<local time>" for the user to look at.
class CorruptFile {
public:
    // Renames the file at path aside; its new path, or "" with ec set when it stayed.
    static std::string keepAside(const std::string& path, std::error_code& ec);
};

}  // namespace vlx::platform
