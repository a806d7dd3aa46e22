#include "platform/session/StartupProof.h"

#include "platform/files/AtomicFile.h"
#include "platform/session/InstanceLock.h"

namespace vlx::platform {

std::string StartupProof::pathBesideLock(const std::string& lockPath) {
    return InstanceLock::besideLock(lockPath, ".started");
}

std::string StartupProof::beatPathBesideLock(const std::string& lockPath) {
    return InstanceLock::besideLock(lockPath, ".beat");
}

StartupProof::StartupProof(const std::string& lockPath)
    : path_(pathBesideLock(lockPath)), beatPath_(beatPathBesideLock(lockPath)) {}

bool StartupProof::record(pid_t self) const {
    if (path_.empty()) return false;
    return !AtomicFile::write(path_, std::to_string(self) + "\n", 0600);
}

bool StartupProof::beat(pid_t self, int count) const {
    if (beatPath_.empty()) return false;
    return !AtomicFile::write(beatPath_, std::to_string(self) + " " + std::to_string(count) + "\n", 0600);
}

}  // namespace vlx::platform
