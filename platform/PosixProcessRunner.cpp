/*
 * Starts a program by path with posix_spawn, its standard input read from /dev/null, descriptors
 * from 3 up closed, no signal blocked and every signal at its default action. run waits for the
 * child and turns the wait status into an exit code, or into an error naming the ending signal.
 * launchDetached starts the child in a new session and returns its process id without waiting.
 */
#include "platform/PosixProcessRunner.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vlx::platform {

namespace {

// Spawns program; the child's descriptors above 2 are closed before exec.
pid_t spawn(const std::string& program, const std::vector<std::string>& arguments, bool newSession,
            std::string& error) {
    // argv[0] is the program path itself; the pointers borrow the strings' buffers, which outlive
    // the posix_spawn call, and the array ends with the null that exec requires.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // glibc 2.34+: closes every descriptor from 3 up in the child.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // An empty mask with SETSIGMASK unblocks every signal in the child, and a full set with
    // SETSIGDEF resets every handler to its default, so signals this process blocks or ignores do
    // not carry over.
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (newSession) flags |= POSIX_SPAWN_SETSID;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, flags);

    pid_t pid = -1;
    // posix_spawn, not posix_spawnp: program must be a path, nothing is searched in PATH; it
    // returns the error number instead of setting errno, hence strerror(rc).
    int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        error = program + ": " + std::strerror(rc);
        return -1;
    }
    return pid;
}

} // namespace

IProcessRunner::Result PosixProcessRunner::run(const std::string& program, const std::vector<std::string>& arguments) {
    Result result;
    pid_t pid = spawn(program, arguments, false, result.error);
    if (pid < 0) return result;
    result.started = true;
    int status = 0;
    // An interrupted wait is retried; any other failure returns with started true, the error set
    // and no exit code.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            result.error = std::string("waitpid: ") + std::strerror(errno);
            return result;
        }
    }
    if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    } else {
        result.error = program + " ended by signal " + std::to_string(WTERMSIG(status));
    }
    return result;
}

int PosixProcessRunner::launchDetached(const std::string& program, const std::vector<std::string>& arguments,
                                       std::string* error) {
    // A session of its own, so the child outlives us and our terminal; not waited for.
    std::string err;
    pid_t pid = spawn(program, arguments, true, err);
    if (pid < 0) {
        if (error) *error = err;
        return -1;
    }
    return pid;
}

} // namespace vlx::platform
