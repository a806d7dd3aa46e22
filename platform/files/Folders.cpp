/*
 * Creates a chain of folders from the top down by recursing on the part before the last slash.
 */
#include "platform/files/Folders.h"

#include <cerrno>

#include <sys/stat.h>

#include "platform/files/FileStatus.h"

namespace vlx::platform {

std::error_code Folders::create(const std::string& folder, mode_t mode) {
    if (folder.empty() || FileStatus::exists(folder)) return {};
    const auto slash = folder.rfind('/');
    // For "/a/b" with neither present, "/a" is made first, and its slash at index 0 ends the
    // recursion; EEXIST is ignored in case another creator got there first.
    if (slash != std::string::npos && slash > 0) {
        if (auto ec = create(folder.substr(0, slash), mode)) return ec;
    }
    if (::mkdir(folder.c_str(), mode) != 0 && errno != EEXIST) return {errno, std::generic_category()};
    return {};
}

}  // namespace vlx::platform
