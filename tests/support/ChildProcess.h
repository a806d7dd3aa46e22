#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

namespace vlx::test {

// A child process started with posix_spawn; killed (SIGKILL) and reaped when the
// object goes, unless it already ended. Descriptors above 2 are not inherited.
class ChildProcess {
public:
    struct Options {
        std::string stdoutPath;  // empty: /dev/null
        std::string stderrPath;  // empty: /dev/null
        bool stdinPipe = false;  // true: the child's stdin is a pipe closed by closeStdin()
    };

    ChildProcess(std::string program, std::vector<std::string> arguments);
    ChildProcess(std::string program, std::vector<std::string> arguments, Options options);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // True while the child has not ended (reaps it when it has).
    bool running();
    void signal(int sig);
    // Ends the child's stdin (only with Options::stdinPipe).
    void closeStdin();
    // Waits for the end; the raw waitpid status.
    int wait();

    // Runs program to completion; its exit code, or -1 when it could not run or was killed.
    static int run(const std::string& program, const std::vector<std::string>& arguments,
                   const std::string& outputPath = {});

private:
    pid_t pid_ = -1;
    int stdinFd_ = -1;
    bool reaped_ = false;
    int status_ = 0;
};

}  // namespace vlx::test
