/*
 * Overrides the two launch calls of the POSIX runner so that nothing is started: each launch is
 * appended, under a mutex, to a list that launches() copies out.
 */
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

int LaunchRecordingProcessRunner::launchWatched(const std::string& program, const std::vector<std::string>& arguments,
                                                ExitReport onExit, std::string* error) {
    (void)onExit;  // never started, so it never ends
    // Recorded as a detached launch as well, and returns the same id 1.
    return launchDetached(program, arguments, error);
}

std::vector<LaunchRecordingProcessRunner::Launch> LaunchRecordingProcessRunner::launches() const {
    std::lock_guard lock(mutex_);
    return launches_;
}

}  // namespace vlx::test
