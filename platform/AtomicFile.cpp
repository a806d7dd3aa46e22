/*
 * Writes the new text to a per-process temporary file beside the target, flushes it, then renames
 * it over the target, so a reader sees either the old file or the new one whole.
 */
#include "platform/AtomicFile.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <unistd.h>

#include "platform/FileDescriptor.h"

namespace vlx::platform {

bool AtomicFile::replace(const std::string& path, const std::string& text, std::string& error) {
    const std::string dir = std::filesystem::path(path).parent_path().string();
    std::error_code ignored;
    if (!dir.empty()) std::filesystem::create_directories(dir, ignored);
    // E.g. "a/b.json" written from process 412 goes first to "a/b.json.tmp-412".
    std::string tmp = path + ".tmp-" + std::to_string(::getpid());
    {
        // Closed at the end of this block, before the rename.
        FileDescriptor fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        if (!fd) {
            error = std::strerror(errno);
            return false;
        }
        if (int err = writeAll(fd.get(), text)) {
            error = std::strerror(err);
            ::unlink(tmp.c_str());
            return false;
        }
        if (::fsync(fd.get()) != 0) {
            error = std::strerror(errno);
            ::unlink(tmp.c_str());
            return false;
        }
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        error = std::strerror(errno);
        ::unlink(tmp.c_str());
        return false;
    }
    // A failed folder fsync is ignored: the rename has already succeeded.
    FileDescriptor dirFd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd) ::fsync(dirFd.get());
    return true;
}

} // namespace vlx::platform
