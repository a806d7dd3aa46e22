#include "support/MountNamespace.h"

#include <cerrno>
#include <cstring>

#include <sched.h>
#include <sys/mount.h>

namespace vlx::test {

bool enterOwnMountNamespace(std::string& reason) {
    if (::unshare(CLONE_NEWNS) != 0) {
        reason = std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
        return false;
    }
    // Nothing mounted here reaches the machine's namespace, even after a crash.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        reason = std::string("making / private: ") + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace vlx::test
