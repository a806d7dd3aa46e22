#pragma once

#include <string>

#include "platform/FileDescriptor.h"

namespace vlx::platform {

// An exclusive flock on one file, held until unlock() or until the object goes. Other
// processes and other open descriptions of the same file wait for it.
class FileLock {
public:
    explicit FileLock(std::string path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Takes the lock, creating the file and its folder, waiting for it when wait is true;
    // true when held.
    bool lock(bool wait);
    // Releases the lock, if held.
    void unlock();

private:
    const std::string path_;
    FileDescriptor fd_;
};

}  // namespace vlx::platform
