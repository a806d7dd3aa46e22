#pragma once

#include <string>
#include <string_view>

#include "platform/IAppBundle.h"
#include "platform/files/FileDescriptor.h"

namespace vlx::platform {

// The single-instance lock: an flock the running instance holds for its whole life on a
// file that also shows its process id, in a folder only this user can write
// ($XDG_RUNTIME_DIR, else a 0700 folder of the user's in the temporary folder), so
// another user can neither block nor fake it.
class InstanceLock {
public:
    // "<bundle identifier>.lock" in lockFolder(); "com.vantrel.lock" without an identifier.
    static std::string defaultPath(const std::string& bundleIdentifier);
    // The lock of the application in bundle. The application, the repair command and the
    // updater's proof of a new build all find the lock here, so they always agree on it.
    static std::string pathFor(const IAppBundle& bundle);
    // A file that goes with the lock at lockPath: its name with suffix (".handover") in
    // place of ".lock"; "" for no lock.
    static std::string besideLock(const std::string& lockPath, std::string_view suffix);
    // $XDG_RUNTIME_DIR, else "<tmp>/vantrel-<uid>" made 0700; "" when neither is safe.
    static std::string lockFolder();

    explicit InstanceLock(std::string path);

    // True when this process now holds the lock. A lock another process holds is left
    // alone; a file nobody holds is stale, whatever process id it names, and taken over.
    bool checkAndRegisterAsFirstInstance();
    // Removes the lock file when this process wrote it.
    void release();
    const std::string& path() const { return path_; }
    bool isHeld() const { return static_cast<bool>(lockFd_); }

private:
    static bool writeOwnPid(int fd);

    std::string path_;
    FileDescriptor lockFd_;
};

}  // namespace vlx::platform
