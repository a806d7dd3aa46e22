/*
 * Starts a program with posix_spawnp, with its standard streams set to /dev/null, to files or to a
 * stdin pipe, and tracks it until it is reaped. running(), wait() and the destructor all reap
 * through waitpid and cache the status in status_. reaped_ then stops a second wait or a signal to
 * a pid that may have been reused. The destructor closes stdin, then kills and reaps a child still
 * alive; run() wraps one spawn and wait into an exit code.
 */
#include "support/ChildProcess.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vlx::test {

namespace {

// Opens path for the child's output, or /dev/null when empty.
void redirect(posix_spawn_file_actions_t& actions, int fd, const std::string& path) {
    // O_APPEND lets stdout and stderr share one path, as run() does, without one stream
    // overwriting the other's output.
    if (path.empty()) {
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_WRONLY, 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, fd, path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    }
}

}  // namespace

ChildProcess::ChildProcess(std::string program, std::vector<std::string> arguments)
    : ChildProcess(std::move(program), std::move(arguments), Options{}) {}

ChildProcess::ChildProcess(std::string program, std::vector<std::string> arguments, Options options) {
    std::vector<char*> argv;
    argv.push_back(program.data());
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);

    int pipeFds[2] = {-1, -1};
    // Both ends close on exec; the dup onto descriptor 0 in the child is made without that flag,
    // so the child's stdin survives exec.
    if (options.stdinPipe && ::pipe2(pipeFds, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.stdinPipe) {
        posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    redirect(actions, 1, options.stdoutPath);
    redirect(actions, 2, options.stderrPath);
    // Runs after the dup and closes every descriptor from 3 up in the child, the original pipe
    // ends included.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The child starts with no blocked signals and every signal at its default action, whatever
    // the test process blocks or ignores, so signal() acts as usual on it.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // posix_spawnp returns an error number instead of setting errno, hence strerror(rc).
    int rc = posix_spawnp(&pid_, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    // The parent never uses the read end; the child holds its own copy on descriptor 0.
    if (pipeFds[0] >= 0) ::close(pipeFds[0]);
    if (rc != 0) {
        if (pipeFds[1] >= 0) ::close(pipeFds[1]);
        pid_ = -1;
        throw std::runtime_error(program + ": " + std::strerror(rc));
    }
    stdinFd_ = pipeFds[1];
}

ChildProcess::~ChildProcess() {
    closeStdin();
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        wait();
    }
}

bool ChildProcess::running() {
    if (pid_ <= 0 || reaped_) return false;
    int status = 0;
    // With WNOHANG, pid_ means the child ended and is now reaped, and 0 means it is still running;
    // a failure also reports it as not running.
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
        reaped_ = true;
        status_ = status;
        return false;
    }
    return r == 0;
}

// Does nothing once reaped, since the pid may by then belong to another process.
void ChildProcess::signal(int sig) {
    if (pid_ > 0 && !reaped_) ::kill(pid_, sig);
}

void ChildProcess::closeStdin() {
    if (stdinFd_ >= 0) {
        ::close(stdinFd_);
        stdinFd_ = -1;
    }
}

int ChildProcess::wait() {
    if (pid_ <= 0) return -1;
    if (reaped_) return status_;
    int status = 0;
    // Retries when a signal interrupts the wait; any other failure returns -1 without marking the
    // child reaped.
    while (::waitpid(pid_, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    reaped_ = true;
    status_ = status;
    return status_;
}

int ChildProcess::run(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& outputPath) {
    try {
        ChildProcess child(program, arguments, Options{outputPath, outputPath, false});
        int status = child.wait();
        // A child ended by a signal gives -1, like a failed spawn caught below.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    } catch (const std::exception&) {
        return -1;
    }
}

}  // namespace vlx::test
