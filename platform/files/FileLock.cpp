#include "platform/files/FileLock.h"

#include <cerrno>
#include <filesystem>

#include <fcntl.h>
#include <sys/file.h>

#include "platform/files/Folders.h"

namespace vlx::platform {

FileLock::FileLock(std::string path, Kind kind) : path_(std::move(path)), kind_(kind) {}

FileLock::~FileLock() { unlock(); }

bool FileLock::lock(bool wait) {
    if (fd_) return true;
    Folders::create(std::filesystem::path(path_).parent_path(), 0700);
    FileDescriptor fd(::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd) return false;
    int rc;
    do {
        rc = ::flock(fd.get(), (kind_ == Kind::shared ? LOCK_SH : LOCK_EX) | (wait ? 0 : LOCK_NB));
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
