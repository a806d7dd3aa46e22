/*
 * Logs every open and reveal request under one mutex and reports success for each without using
 * onFailure; opened() and revealed() return copies in call order.
 */
#include "doubles/RecordingWorkspace.h"

namespace vlx::test {

bool RecordingWorkspace::open(const std::string& pathOrUrl, FailureReport /*onFailure*/) {
    std::lock_guard lock(mutex_);
    opened_.push_back(pathOrUrl);
    return true;
}

bool RecordingWorkspace::revealInFileManager(const std::string& path) {
    std::lock_guard lock(mutex_);
    revealed_.push_back(path);
    return true;
}

std::vector<std::string> RecordingWorkspace::opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

std::vector<std::string> RecordingWorkspace::revealed() const {
    std::lock_guard lock(mutex_);
    return revealed_;
}

}  // namespace vlx::test
