#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/IWorkspace.h"

namespace vlx::test {

// Records what would have been opened or shown, and opens nothing.
class RecordingWorkspace : public platform::IWorkspace {
public:
    bool open(const std::string& pathOrUrl, FailureReport onFailure = {}) override;
    bool revealInFileManager(const std::string& path) override;

    std::vector<std::string> opened() const;
    std::vector<std::string> revealed() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> opened_;
    std::vector<std::string> revealed_;
};

}  // namespace vlx::test
