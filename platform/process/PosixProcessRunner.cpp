#include "platform/process/PosixProcessRunner.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/files/FileDescriptor.h"
#include "platform/process/ChildReaper.h"

extern char** environ;

namespace vlx::platform {

namespace {

// Spawns program; the child's descriptors above 2 are closed before exec. outFd and errFd,
// when not -1, become the child's standard output and standard error.
pid_t spawn(const std::string& program, const std::vector<std::string>& arguments, bool newSession, std::string& error,
            int outFd = -1, int errFd = -1) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (outFd >= 0) posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    if (errFd >= 0) posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    // glibc 2.34+: closes every descriptor from 3 up in the child.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (newSession) flags |= POSIX_SPAWN_SETSID;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, flags);

    pid_t pid = -1;
    // A bare name is looked up on PATH, as a shell would.
    const bool onPath = program.find('/') == std::string::npos;
    int rc = onPath ? posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ)
                    : posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        error = program + ": " + std::strerror(rc);
        return -1;
    }
    return pid;
}

// Waits for pid and records how it ended.
void waitForExit(pid_t pid, const std::string& program, IProcessRunner::Result& result) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            result.error = std::string("waitpid: ") + std::strerror(errno);
            return;
        }
    }
    if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    } else {
        result.error = program + " ended by signal " + std::to_string(WTERMSIG(status));
    }
}

// Reads both pipes until each reaches end of file.
void drain(FileDescriptor& out, FileDescriptor& err, std::string& outText, std::string& errText) {
    char buffer[16384];
    while (out || err) {
        pollfd fds[2];
        nfds_t n = 0;
        FileDescriptor* owners[2];
        std::string* sinks[2];
        if (out) {
            fds[n] = {out.get(), POLLIN, 0};
            owners[n] = &out;
            sinks[n++] = &outText;
        }
        if (err) {
            fds[n] = {err.get(), POLLIN, 0};
            owners[n] = &err;
            sinks[n++] = &errText;
        }
        if (::poll(fds, n, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (nfds_t i = 0; i < n; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                owners[i]->reset();
            }
        }
    }
}

}  // namespace

IProcessRunner::Result PosixProcessRunner::run(const std::string& program, const std::vector<std::string>& arguments) {
    Result result;
    pid_t pid = spawn(program, arguments, false, result.error);
    if (pid < 0) return result;
    result.started = true;
    waitForExit(pid, program, result);
    return result;
}

IProcessRunner::Result PosixProcessRunner::runCapturingOutput(const std::string& program,
                                                              const std::vector<std::string>& arguments) {
    Result result;
    int outPipe[2], errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0) {
        result.error = std::string("pipe: ") + std::strerror(errno);
        return result;
    }
    FileDescriptor outRead(outPipe[0]), outWrite(outPipe[1]);
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        result.error = std::string("pipe: ") + std::strerror(errno);
        return result;
    }
    FileDescriptor errRead(errPipe[0]), errWrite(errPipe[1]);
    pid_t pid = spawn(program, arguments, false, result.error, outWrite.get(), errWrite.get());
    // Our copies of the write ends must go, or the reads below never see end of file.
    outWrite.reset();
    errWrite.reset();
    if (pid < 0) return result;
    result.started = true;
    drain(outRead, errRead, result.standardOutput, result.standardError);
    waitForExit(pid, program, result);
    return result;
}

int PosixProcessRunner::launchDetached(const std::string& program, const std::vector<std::string>& arguments,
                                       std::string* error) {
    return launchWatched(program, arguments, {}, error);
}

int PosixProcessRunner::launchWatched(const std::string& program, const std::vector<std::string>& arguments,
                                      ExitReport onExit, std::string* error) {
    // A session of its own, so the child outlives us and our terminal; the reaper, not
    // the caller, waits for it.
    std::string err;
    pid_t pid = spawn(program, arguments, true, err);
    if (pid < 0) {
        if (error) *error = err;
        return -1;
    }
    ChildReaper::shared().watch(pid, program, std::move(onExit));
    return pid;
}

}  // namespace vlx::platform
