/*
 * Holds an exclusive flock through the descriptor kept in fd_; closing that descriptor ends the
 * lock.
 */
#include "platform/FileLock.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>

namespace vlx::platform {

FileLock::FileLock(std::string path) : path_(std::move(path)) {}

FileLock::~FileLock() { unlock(); }

bool FileLock::lock(bool wait) {
    // Already held: no second flock is taken.
    if (fd_) return true;
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), ec);
    FileDescriptor fd(::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd) return false;
    int rc;
    do {
        rc = ::flock(fd.get(), LOCK_EX | (wait ? 0 : LOCK_NB));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return false;
    fd_ = std::move(fd);
    return true;
}

void FileLock::unlock() {
    if (!fd_) return;
    ::flock(fd_.get(), LOCK_UN);
    fd_.reset();
}

}  // namespace vlx::platform
