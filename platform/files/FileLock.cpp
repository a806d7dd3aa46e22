/*
 * Takes and releases an flock on a lock file, creating the file and its folders first. The
 * descriptor is kept in fd_ only while the lock is held, so a set fd_ is what "held" means.
 */
#include "platform/files/FileLock.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/file.h>

#include "platform/files/Folders.h"

namespace vlx::platform {

FileLock::FileLock(std::string path, Kind kind) : path_(std::move(path)), kind_(kind) {}

FileLock::~FileLock() { unlock(); }

bool FileLock::lock(bool wait) {
    // When the lock is already held this returns at once without locking again, so its kind cannot
    // change while it is held.
    if (fd_) return true;
    const auto folderError = Folders::create(std::filesystem::path(path_).parent_path(), 0700);
    // On every failure below, fd closes as it leaves scope; only a success moves it into fd_.
    FileDescriptor fd(::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd) {
        // A read-only settings folder lands here: the log names it, and the folder's own
        // failure when the file is missing because of it.
        const int err = errno == ENOENT && folderError ? folderError.value() : errno;
        failure_ = path_ + ": " + std::strerror(err);
        return false;
    }
    int rc;
    // A wait cut short by a signal is retried rather than reported as a failure.
    do {
        rc = ::flock(fd.get(), (kind_ == Kind::shared ? LOCK_SH : LOCK_EX) | (wait ? 0 : LOCK_NB));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        failure_ = path_ + ": " + (errno == EWOULDBLOCK ? std::string("held by another process") : std::strerror(errno));
        return false;
    }
    failure_.clear();
    fd_ = std::move(fd);
    return true;
}

void FileLock::unlock() {
    if (!fd_) return;
    ::flock(fd_.get(), LOCK_UN);
    fd_.reset();
}

}  // namespace vlx::platform
