/*
 * Runs one background thread that reaps the children handed to watch and reports how each ended.
 * watch queues a Child under the mutex and bumps the eventfd. Each turn of loop takes the queue,
 * tries a non-blocking waitpid on every child, then sleeps in poll on the eventfd and each child's
 * pidfd. The destructor sets stopping_ and bumps the eventfd, so takeNew returns false, the loop
 * ends and the thread is joined.
 */
#include "platform/process/ChildReaper.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vlx::platform {

namespace {
// How often children without a descriptor of their own are looked at.
constexpr int turnMs = 200;

// Rethrows the exception in flight, so it must only be called from inside a catch block, as
// reapIfEnded does.
std::string describeCurrentException() {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}
}  // namespace

// Without SYS_pidfd_open the caller gets -1 with errno ENOSYS, the same as a kernel that rejects
// the call, and the child is then looked at in turns.
int ChildReaper::openPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

ChildReaper& ChildReaper::shared() {
    // A function-local static is built once, safely, even when several threads call at the same
    // time; at process exit its destructor joins the thread.
    static ChildReaper reaper;
    return reaper;
}

// The eventfd is non-blocking so the loop's drain never blocks on a zero counter; thread_ is
// declared last, so wake_ and the mutex exist before loop runs.
ChildReaper::ChildReaper() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), thread_([this] { loop(); }) {}

ChildReaper::~ChildReaper() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    const std::uint64_t one = 1;
    // Without this write the thread could stay in a poll with no timeout, and the join would wait
    // forever.
    if (wake_) (void)::write(wake_.get(), &one, sizeof one);
    thread_.join();
}

void ChildReaper::watch(pid_t pid, std::string program, ExitReport onExit) {
    Child child{pid, std::move(program), std::move(onExit), FileDescriptor(openPidfd(pid))};
    {
        std::lock_guard lock(mutex_);
        handedOver_.push_back(std::move(child));
    }
    const std::uint64_t one = 1;
    if (wake_) (void)::write(wake_.get(), &one, sizeof one);
}

// Moves every queued child into the loop's own vector; once stopping it returns false, and
// children not yet reaped are left.
bool ChildReaper::takeNew(std::vector<Child>& children) {
    std::lock_guard lock(mutex_);
    for (auto& child : handedOver_) children.push_back(std::move(child));
    handedOver_.clear();
    return !stopping_;
}

// True means the child is done with and can be dropped: it ended, or waitpid failed (for example
// ECHILD); 0 from waitpid means still running.
bool ChildReaper::reapIfEnded(Child& child) {
    int status = 0;
    pid_t got;
    do {
        got = ::waitpid(child.pid, &status, WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got == 0) return false;
    IProcessRunner::Result result;
    result.started = true;
    if (got < 0) {
        result.error = std::string("waitpid: ") + std::strerror(errno);
    } else if (WIFEXITED(status)) {
        // Example: exit(3) gives exitCode 3; a child killed by SIGKILL gives the error "prog ended
        // by signal 9".
        result.exitCode = WEXITSTATUS(status);
    } else {
        result.error = child.program + " ended by signal " + std::to_string(WTERMSIG(status));
    }
    if (!child.onExit) return true;
    try {
        child.onExit(result);
    } catch (...) {
        // Escaping here would end the process, and the next child would never be reaped.
        // The report's own logger may be what threw: standard error, once.
        std::fprintf(stderr, "The report of how %s ended failed: %s\n", child.program.c_str(),
                     describeCurrentException().c_str());
    }
    return true;
}

void ChildReaper::loop() {
    std::vector<Child> children;
    std::vector<pollfd> fds;
    while (takeNew(children)) {
        // A child may have ended before its descriptor was polled: every turn looks.
        std::erase_if(children, [](Child& child) { return reapIfEnded(child); });
        // Slot 0 is always the eventfd; when wake_ is absent its descriptor is negative, which
        // poll ignores, and inTurns forces the 200 ms timeout.
        fds.assign(1, pollfd{wake_.get(), POLLIN, 0});
        bool inTurns = !wake_;
        for (const auto& child : children) {
            if (child.pidfd) {
                fds.push_back({child.pidfd.get(), POLLIN, 0});
            } else {
                inTurns = true;
            }
        }
        // The timeout is -1 only when the eventfd exists and every child has a pidfd.
        if (::poll(fds.data(), fds.size(), inTurns ? turnMs : -1) < 0 && errno != EINTR) {
            // Nothing to sleep on: look in turns rather than spin.
            ::usleep(turnMs * 1000);
        }
        // Drains the counter so the next poll can block again; with nothing written the
        // non-blocking read simply fails.
        std::uint64_t count = 0;
        if (wake_) (void)::read(wake_.get(), &count, sizeof count);
    }
}

}  // namespace vlx::platform
