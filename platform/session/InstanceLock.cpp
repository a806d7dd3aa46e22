#include "platform/session/InstanceLock.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files/FileDescriptor.h"
#include "platform/files/XdgPaths.h"

namespace vlx::platform {

namespace {

bool isPrivateFolder(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 0077) == 0;
}

bool isOwnFolder(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
}

}  // namespace

std::string InstanceLock::lockFolder() {
    std::string runtime = XdgPaths::runtimeDir();
    if (!runtime.empty() && isOwnFolder(runtime)) return runtime;
    std::string folder = XdgPaths::tempDir() + "/vantrel-" + std::to_string(::getuid());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return "";
    // A folder someone else made or can write is not ours to trust.
    if (isOwnFolder(folder) && !isPrivateFolder(folder)) ::chmod(folder.c_str(), 0700);
    return isPrivateFolder(folder) ? folder : "";
}

std::string InstanceLock::defaultPath(const std::string& bundleIdentifier) {
    std::string folder = lockFolder();
    if (folder.empty()) return "";
    return folder + "/" + (bundleIdentifier.empty() ? std::string("com.vantrel") : bundleIdentifier) + ".lock";
}

std::string InstanceLock::pathFor(const IAppBundle& bundle) {
    const auto info = bundle.infoDictionary();
    const auto id = info.is_object() ? info.find("CFBundleIdentifier") : info.end();
    return defaultPath(id != info.end() && id->is_string() ? id->get<std::string>() : std::string());
}

std::string InstanceLock::besideLock(const std::string& lockPath, std::string_view suffix) {
    if (lockPath.empty()) return "";
    constexpr std::string_view lockSuffix = ".lock";
    std::string base = lockPath;
    if (base.size() > lockSuffix.size() && base.ends_with(lockSuffix)) base.resize(base.size() - lockSuffix.size());
    return base + std::string(suffix);
}

InstanceLock::InstanceLock(std::string path) : path_(std::move(path)) {}

bool InstanceLock::checkAndRegisterAsFirstInstance() {
    if (path_.empty()) return false;
    if (lockFd_) return true;
    // An flock held for the process's life decides, not the number in the file: the lock
    // goes with its holder however it ends, and a left-over number may meanwhile name
    // some other program.
    for (int attempt = 0; attempt < 3; ++attempt) {
        FileDescriptor fd(::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!fd) return false;
        int rc;
        do {
            rc = ::flock(fd.get(), LOCK_EX | LOCK_NB);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) return false;
        // The holder before us may have removed the file between our open and our lock:
        // a lock on a file no longer at the path guards nothing.
        struct stat opened {};
        struct stat named {};
        if (::fstat(fd.get(), &opened) != 0) return false;
        if (::lstat(path_.c_str(), &named) != 0 || named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) {
            continue;
        }
        if (!writeOwnPid(fd.get())) return false;
        lockFd_ = std::move(fd);
        return true;
    }
    return false;
}

bool InstanceLock::writeOwnPid(int fd) {
    // For people and scripts that look; the lock itself is the flock.
    const std::string pid = std::to_string(::getpid());
    return ::ftruncate(fd, 0) == 0 && ::pwrite(fd, pid.data(), pid.size(), 0) == static_cast<ssize_t>(pid.size());
}

void InstanceLock::release() {
    if (!lockFd_) return;
    // Removed while still locked, so no one takes over a file that is about to vanish.
    ::unlink(path_.c_str());
    lockFd_.reset();
}

}  // namespace vlx::platform
