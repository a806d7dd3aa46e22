/*
 * Answers questions about a path from one stat or lstat call each, without opening the file.
 */
#include "platform/files/FileStatus.h"

#include <optional>

#include <sys/stat.h>

namespace vlx::platform {

namespace {

// Every failure reads as no status, whether the path is missing or a folder on the way cannot be
// searched, so each question then answers false.
std::optional<struct stat> statusOf(const std::string& path, FileStatus::Links links) {
    struct stat st {};
    const int result = links == FileStatus::Links::follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (result != 0) return std::nullopt;
    return st;
}

}  // namespace

bool FileStatus::exists(const std::string& path, Links links) { return statusOf(path, links).has_value(); }

bool FileStatus::isRegularFile(const std::string& path, Links links) {
    auto st = statusOf(path, links);
    return st && S_ISREG(st->st_mode);
}

bool FileStatus::isOwnerExecutable(const std::string& path, Links links) {
    auto st = statusOf(path, links);
    // Only the owner's execute bit is checked, not whether the caller is the owner.
    return st && S_ISREG(st->st_mode) && (st->st_mode & S_IXUSR) != 0;
}

}  // namespace vlx::platform
