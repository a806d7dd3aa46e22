#include "platform/session/StartupProof.h"

#include "platform/files/AtomicFile.h"
#include "platform/session/InstanceLock.h"

namespace vlx::platform {

std::string StartupProof::pathBesideLock(const std::string& lockPath) {
    return InstanceLock::besideLock(lockPath, ".started");
}

StartupProof::StartupProof(std::string path) : path_(std::move(path)) {}

bool StartupProof::record(pid_t self) const {
    if (path_.empty()) return false;
    return !AtomicFile::write(path_, std::to_string(self) + "\n", 0600);
}

}  // namespace vlx::platform
