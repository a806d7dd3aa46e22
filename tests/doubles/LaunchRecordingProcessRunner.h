#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/process/PosixProcessRunner.h"

namespace vlx::test {

// Runs waited-for children for real and records detached launches instead of starting
// them, so a test can look at, and then run itself, what would have outlived it.
class LaunchRecordingProcessRunner : public platform::PosixProcessRunner {
public:
    struct Launch {
        std::string program;
        std::vector<std::string> arguments;
    };

    int launchDetached(const std::string& program, const std::vector<std::string>& arguments,
                       std::string* error = nullptr) override;
    int launchWatched(const std::string& program, const std::vector<std::string>& arguments, ExitReport onExit,
                      std::string* error = nullptr) override;

    std::vector<Launch> launches() const;

private:
    mutable std::mutex mutex_;
    std::vector<Launch> launches_;
};

}  // namespace vlx::test
