/*
 * Runs a command to completion and captures its standard output through a pipe, leaving standard
 * input and standard error inherited.
 */
#include "support/Command.h"

#include <cerrno>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vlx::test {

CommandResult runCommand(const std::vector<std::string>& argv) {
    CommandResult result;
    int out[2];
    // Empty argv or a failed pipe returns the default result: exit code -1 and no output.
    if (argv.empty() || ::pipe2(out, O_CLOEXEC) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc == 0) {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(out[0], buffer, sizeof buffer)) != 0) {
            if (n < 0) {
                if (errno == EINTR) continue;
                break;
            }
            result.output.append(buffer, static_cast<size_t>(n));
        }
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // A child ended by a signal leaves exitCode at -1.
        if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    }
    ::close(out[0]);
    return result;
}

}  // namespace vlx::test
