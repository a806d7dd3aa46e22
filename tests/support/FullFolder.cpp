/*
 * Builds a folder where writes fail for lack of space. It enters a private mount namespace, mounts
 * a 64 KiB tmpfs over the path and writes zero blocks into a filler file until the device is full.
 * The mount and filler steps record a failure in reason_ with the errno text, and the constructor
 * stops there.
 */
#include "support/FullFolder.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include "support/MountNamespace.h"

namespace vlx::test {

namespace {
std::string failure(const char* step) { return std::string(step) + ": " + std::strerror(errno); }
}  // namespace

FullFolder::FullFolder(std::string path) : path_(std::move(path)) {
    if (!enterOwnMountNamespace(reason_)) return;
    std::error_code ec;
    std::filesystem::create_directories(path_, ec);
    if (::mount("tmpfs", path_.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0) {
        reason_ = failure("mounting a tmpfs");
        return;
    }
    // Set as soon as the mount exists, so the destructor unmounts it even if filling fails.
    mounted_ = true;
    // Every data block taken: a new file can still be made, but nothing written into it.
    const std::string filler = path_ + "/filler";
    int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        reason_ = failure("creating the filler");
        return;
    }
    char block[4096] = {};
    // Stops at the first write that returns 0 or fails, normally with no space left.
    while (::write(fd, block, sizeof block) > 0) {
    }
    ::close(fd);
}

FullFolder::~FullFolder() {
    // MNT_DETACH detaches the mount even while files in it are still open.
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
}

}  // namespace vlx::test
