#include "platform/session/StartupProof.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files/AtomicFile.h"
#include "platform/session/InstanceLock.h"

namespace vlx::platform {

namespace {

// Opens path for writing only when it is a regular file that is already there. O_NONBLOCK
// keeps a FIFO of that name from holding the caller until a reader comes.
FileDescriptor openExistingFile(const std::string& path) {
    if (path.empty()) return {};
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK));
    struct stat status {};
    if (!fd || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return {};
    return fd;
}

}  // namespace

std::string StartupProof::pathBesideLock(const std::string& lockPath) {
    return InstanceLock::besideLock(lockPath, ".started");
}

std::string StartupProof::beatPathBesideLock(const std::string& lockPath) {
    return InstanceLock::besideLock(lockPath, ".beat");
}

StartupProof::StartupProof(const std::string& lockPath)
    : path_(pathBesideLock(lockPath)), beatPath_(beatPathBesideLock(lockPath)), beat_(openExistingFile(beatPath_)) {}

bool StartupProof::record(pid_t self) const {
    if (path_.empty()) return false;
    return !AtomicFile::write(path_, std::to_string(self) + "\n", 0600);
}

std::error_code StartupProof::beat(pid_t self, int count) {
    if (!beat_) return {};
    // Each number padded to the widest an int takes: the same length every time.
    char record[32];
    const int length = std::snprintf(record, sizeof record, "%11d %11d\n", static_cast<int>(self), count);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof record)
        return std::make_error_code(std::errc::invalid_argument);
    for (off_t done = 0; done < length;) {
        const ssize_t n = ::pwrite(beat_.get(), record + done, static_cast<size_t>(length - done), done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::error_code(n < 0 ? errno : EIO, std::generic_category());
        done += n;
    }
    return {};
}

std::error_code StartupProof::stopBeating() {
    if (!beat_) return {};
    const FileDescriptor beat = std::move(beat_);
    if (::ftruncate(beat.get(), 0) != 0) return std::error_code(errno, std::generic_category());
    return {};
}

}  // namespace vlx::platform
