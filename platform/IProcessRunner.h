#pragma once

#include <string>
#include <vector>

namespace vlx::platform {

// Starts child processes.
class IProcessRunner {
public:
    struct Result {
        bool started = false;
        int exitCode = -1;           // valid when started and the child exited normally
        std::string error;           // why it could not be started or waited for
        std::string standardOutput;  // filled by runCapturingOutput only
        std::string standardError;   // filled by runCapturingOutput only
    };
    virtual ~IProcessRunner() = default;
    // Runs program with arguments (argv[0] is program) and waits for it to end.
    virtual Result run(const std::string& program, const std::vector<std::string>& arguments) = 0;
    // Like run, and collects the child's standard output and standard error, read while it
    // runs so a chatty child never stalls on a full pipe.
    virtual Result runCapturingOutput(const std::string& program, const std::vector<std::string>& arguments) {
        (void)program;
        (void)arguments;
        Result result;
        result.error = "capturing a child's output is not supported here";
        return result;
    }
    // Starts program without waiting; the child outlives this process. Its pid, or -1.
    virtual int launchDetached(const std::string& program, const std::vector<std::string>& arguments,
                               std::string* error = nullptr) = 0;
};

}  // namespace vlx::platform
