#pragma once

#include <string>
#include <vector>

namespace vlx::platform {

// Starts child processes.
class IProcessRunner {
public:
    struct Result {
        bool started = false;
        int exitCode = -1;       // valid when started and the child exited normally
        std::string error;       // why it could not be started or waited for
    };
    virtual ~IProcessRunner() = default;
    // Runs program with arguments (argv[0] is program) and waits for it to end.
    virtual Result run(const std::string& program, const std::vector<std::string>& arguments) = 0;
    // Starts program without waiting; the child outlives this process. Its pid, or -1.
    virtual int launchDetached(const std::string& program, const std::vector<std::string>& arguments,
                               std::string* error = nullptr) = 0;
};

} // namespace vlx::platform
