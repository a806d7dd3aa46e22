/*
 * Tells from the trial file's type and its flock whether an update is being tried beside a bundle.
 */
#include "update/UpdateTrial.h"

#include <cerrno>
#include <filesystem>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include "platform/files/FileDescriptor.h"
#include "update/UpdatePaths.h"

namespace vlx {

UpdateTrial::State UpdateTrial::inspect(const std::string& bundlePath) {
    if (bundlePath.empty()) return State::none;
    const std::string trial = UpdatePaths::parentFolder(bundlePath) + "/" + std::string(UpdatePaths::trialFileName);
    struct stat st {};
    // lstat judges a link itself and never follows it; no entry at all means there is no trial.
    if (::lstat(trial.c_str(), &st) != 0) return State::none;
    if (!S_ISREG(st.st_mode)) {
        std::error_code ignored;
        std::filesystem::remove_all(trial, ignored);
        return State::none;
    }
    // Non-blocking even should it have become a FIFO since.
    platform::FileDescriptor fd(::open(trial.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return State::unheld;
    // A shared lock that would block means another process holds an exclusive one; any other
    // failure, or getting the lock (dropped when fd closes), counts as unheld.
    if (::flock(fd.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) return State::held;
    return State::unheld;
}

}  // namespace vlx
