#pragma once

#include <string>

#include "platform/files/FileDescriptor.h"

namespace vlx::platform {

// An flock on one file, held until unlock() or until the object goes. Other processes and
// other open descriptions of the same file wait for an exclusive one; shared ones (readers)
// only exclude an exclusive one.
class FileLock {
public:
    enum class Kind { exclusive, shared };

    explicit FileLock(std::string path, Kind kind = Kind::exclusive);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Takes the lock, creating the file and its private (0700) folders, waiting for it when wait is true;
    // true when held.
    bool lock(bool wait);
    // Releases the lock, if held.
    void unlock();
    // Why the last lock() failed: the file and the system's reason; "" after a success.
    const std::string& failure() const { return failure_; }

private:
    const std::string path_;
    const Kind kind_;
    FileDescriptor fd_;
    std::string failure_;
};

}  // namespace vlx::platform
