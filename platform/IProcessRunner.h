#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace vlx::platform {

// Starts child processes.
class IProcessRunner {
public:
    struct Result {
        bool started = false;
        int exitCode = -1;           // valid when started and the child exited normally
        std::string error;           // why it could not be started, waited for, or did not end in time
        std::string standardOutput;  // filled by runCapturingOutput only
        std::string standardError;   // filled by runCapturingOutput only
    };
    // How a child that nobody waits for ended; called on a thread of its own.
    using ExitReport = std::function<void(const Result&)>;
    // How long a waited-for child may run. When it passes, the child and its process group
    // are killed and reaped, and the Result says so: started, no exit code, an error.
    using Limit = std::chrono::milliseconds;
    // For callers without a tighter need of their own: nothing waits for ever.
    static constexpr Limit defaultLimit = std::chrono::minutes(2);

    virtual ~IProcessRunner() = default;
    // Runs program with arguments (argv[0] is program) and waits for it to end.
    virtual Result run(const std::string& program, const std::vector<std::string>& arguments,
                       Limit limit = defaultLimit) = 0;
    // Like run, and collects the child's standard output and standard error, read while it
    // runs so a chatty child never stalls on a full pipe. The limit holds for the pipes too:
    // a grandchild keeping them open does not hold the caller past it.
    virtual Result runCapturingOutput(const std::string& program, const std::vector<std::string>& arguments,
                                      Limit limit = defaultLimit) {
        (void)program;
        (void)arguments;
        (void)limit;
        Result result;
        result.error = "capturing a child's output is not supported here";
        return result;
    }
    // Starts program without waiting; the child may outlive this process, and is reaped
    // when it ends before. Its pid, or -1.
    virtual int launchDetached(const std::string& program, const std::vector<std::string>& arguments,
                               std::string* error = nullptr) = 0;
    // Like launchDetached, and reports how the child ended, should it end while this
    // process runs.
    virtual int launchWatched(const std::string& program, const std::vector<std::string>& arguments, ExitReport onExit,
                              std::string* error = nullptr) = 0;
};

}  // namespace vlx::platform
