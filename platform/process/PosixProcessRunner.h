#pragma once

#include "platform/IProcessRunner.h"

namespace vlx::platform {

// posix_spawn with stdin from /dev/null and no inherited descriptor above 2, so the
// proxy's listening socket never leaks into a child. A program named without a slash is
// looked up on PATH. A waited-for child leads a process group of its own, so what it
// started goes with it when its limit passes. Children not waited for go to the ChildReaper.
class PosixProcessRunner : public IProcessRunner {
public:
    Result run(const std::string& program, const std::vector<std::string>& arguments,
               Limit limit = defaultLimit) override;
    Result runCapturingOutput(const std::string& program, const std::vector<std::string>& arguments,
                              Limit limit = defaultLimit) override;
    int launchDetached(const std::string& program, const std::vector<std::string>& arguments,
                       std::string* error = nullptr) override;
    int launchWatched(const std::string& program, const std::vector<std::string>& arguments, ExitReport onExit,
                      std::string* error = nullptr) override;
};

}  // namespace vlx::platform
