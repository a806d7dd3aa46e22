#pragma once

#include <string>
#include <string_view>
#include <system_error>

#include <sys/types.h>

namespace vlx::platform {

// Replaces a file whole: readers see the old content or the new, never a part, and after
// a crash the file holds one of them.
class AtomicFile {
public:
    // Writes content to a new file in path's folder with the given permissions, flushes it
    // to disk, renames it over path and flushes the folder. On failure path is unchanged,
    // no temporary file is left, and the error says why.
    static std::error_code write(const std::string& path, std::string_view content, mode_t mode = 0600);
};

}  // namespace vlx::platform
