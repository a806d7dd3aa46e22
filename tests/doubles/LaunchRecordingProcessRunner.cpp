#include "doubles/LaunchRecordingProcessRunner.h"

namespace vlx::test {

int LaunchRecordingProcessRunner::launchDetached(const std::string& program, const std::vector<std::string>& arguments,
                                                 std::string* error) {
    (void)error;
    std::lock_guard lock(mutex_);
    launches_.push_back({program, arguments});
    // A plausible process id that is not ours.
    return 1;
}

std::vector<LaunchRecordingProcessRunner::Launch> LaunchRecordingProcessRunner::launches() const {
    std::lock_guard lock(mutex_);
    return launches_;
}

}  // namespace vlx::test
