#include "platform/process/PosixProcessRunner.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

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

using Clock = std::chrono::steady_clock;

// How a child is set apart: a waited-for child leads a process group, so it can be stopped
// with everything it started; a child nobody waits for gets a session of its own.
enum class Apart { group, session };

std::string limitText(IProcessRunner::Limit limit) {
    const auto ms = limit.count();
    if (ms >= 60'000 && ms % 60'000 == 0) return std::to_string(ms / 60'000) + " min";
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// Spawns program; the child's descriptors above 2 are closed before exec. outFd and errFd,
// when not -1, become the child's standard output and standard error.
pid_t spawn(const std::string& program, const std::vector<std::string>& arguments, Apart apart, std::string& error,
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
    if (apart == Apart::session) {
        flags |= POSIX_SPAWN_SETSID;
    } else {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&attr, 0);
    }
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

// One pipe from the child and where what comes through it goes.
struct Capture {
    FileDescriptor* pipe;
    std::string* sink;
};

// Waits for a child and the pipes it writes to, within a limit.
class ChildWait {
public:
    ChildWait(pid_t pid, const std::string& program, IProcessRunner::Limit limit)
        : pid_(pid), program_(program), limit_(limit), deadline_(Clock::now() + limit), pidfd_(ChildReaper::openPidfd(pid)) {}

    // Until the child has ended and every pipe reached end of file, or the limit passed;
    // then the child's group is killed, the child reaped and the pipes given up.
    void await(std::vector<Capture> captures, IProcessRunner::Result& result) {
        char buffer[16384];
        for (;;) {
            if (!ended_ && !collect(result)) return;
            const bool piped = std::any_of(captures.begin(), captures.end(),
                                           [](const Capture& c) { return static_cast<bool>(*c.pipe); });
            if (ended_ && !piped) break;
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now());
            if (left.count() <= 0) {
                stop(captures, result);
                return;
            }
            std::vector<pollfd> fds;
            std::vector<Capture*> owners;
            for (auto& c : captures) {
                if (!*c.pipe) continue;
                fds.push_back({c.pipe->get(), POLLIN, 0});
                owners.push_back(&c);
            }
            int timeout = static_cast<int>(std::min<long long>(left.count(), 60'000));
            if (!ended_) {
                // Without a descriptor for the child, it is looked at every few milliseconds.
                if (pidfd_) {
                    fds.push_back({pidfd_.get(), POLLIN, 0});
                } else {
                    timeout = std::min(timeout, 10);
                }
            }
            if (::poll(fds.data(), fds.size(), timeout) < 0) {
                if (errno == EINTR) continue;
                result.error = std::string("poll: ") + std::strerror(errno);
                stop(captures, result);
                return;
            }
            for (size_t i = 0; i < owners.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
                if (got > 0) {
                    owners[i]->sink->append(buffer, static_cast<size_t>(got));
                } else if (got == 0 || errno != EINTR) {
                    owners[i]->pipe->reset();
                }
            }
        }
        if (WIFEXITED(status_)) {
            result.exitCode = WEXITSTATUS(status_);
        } else {
            result.error = program_ + " ended by signal " + std::to_string(WTERMSIG(status_));
        }
    }

private:
    // Reaps the child when it has ended; false when it cannot be waited for.
    bool collect(IProcessRunner::Result& result) {
        pid_t got;
        while ((got = ::waitpid(pid_, &status_, WNOHANG)) < 0 && errno == EINTR) {
        }
        if (got < 0) {
            result.error = std::string("waitpid: ") + std::strerror(errno);
            return false;
        }
        if (got == pid_) {
            ended_ = true;
            pidfd_.reset();
        }
        return true;
    }

    void stop(std::vector<Capture>& captures, IProcessRunner::Result& result) {
        // The group goes too: a grandchild would otherwise keep the pipes, or run on alone.
        // A reaped child's id still names its group while a member lives, and pids are
        // handed out in turn, so within a limit it names no stranger.
        ::kill(-pid_, SIGKILL);
        if (!ended_) ::kill(pid_, SIGKILL);
        for (auto& c : captures) c.pipe->reset();
        if (result.error.empty()) {
            result.error = ended_ ? program_ + " left its output open for more than " + limitText(limit_) + "; stopped"
                                  : program_ + " did not end within " + limitText(limit_) + "; stopped";
        }
        result.exitCode = -1;
        if (ended_) return;
        // A killed child ends at once unless the kernel holds it (a hung file system); it
        // is then reaped by the reaper, not waited for here.
        const auto grace = Clock::now() + std::chrono::seconds(1);
        IProcessRunner::Result ignored;
        while (collect(ignored) && !ended_ && Clock::now() < grace) {
            if (pidfd_) {
                pollfd fd{pidfd_.get(), POLLIN, 0};
                (void)::poll(&fd, 1, 100);
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        if (!ended_) ChildReaper::shared().watch(pid_, program_, {});
    }

    const pid_t pid_;
    const std::string& program_;
    const IProcessRunner::Limit limit_;
    const Clock::time_point deadline_;
    FileDescriptor pidfd_;
    bool ended_ = false;
    int status_ = 0;
};

}  // namespace

IProcessRunner::Result PosixProcessRunner::run(const std::string& program, const std::vector<std::string>& arguments,
                                               Limit limit) {
    Result result;
    pid_t pid = spawn(program, arguments, Apart::group, result.error);
    if (pid < 0) return result;
    result.started = true;
    ChildWait(pid, program, limit).await({}, result);
    return result;
}

IProcessRunner::Result PosixProcessRunner::runCapturingOutput(const std::string& program,
                                                              const std::vector<std::string>& arguments, Limit limit) {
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
    pid_t pid = spawn(program, arguments, Apart::group, result.error, outWrite.get(), errWrite.get());
    // Our copies of the write ends must go, or the reads below never see end of file.
    outWrite.reset();
    errWrite.reset();
    if (pid < 0) return result;
    result.started = true;
    ChildWait(pid, program, limit)
        .await({{&outRead, &result.standardOutput}, {&errRead, &result.standardError}}, result);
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
    pid_t pid = spawn(program, arguments, Apart::session, err);
    if (pid < 0) {
        if (error) *error = err;
        return -1;
    }
    ChildReaper::shared().watch(pid, program, std::move(onExit));
    return pid;
}

}  // namespace vlx::platform
