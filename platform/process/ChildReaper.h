#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

#include "platform/IProcessRunner.h"
#include "platform/files/FileDescriptor.h"

namespace vlx::platform {

// Collects children that nobody waits for (openers, the mail program, the update script),
// so none stays behind as a zombie, and says how each ended. One thread sleeps on a
// descriptor per child and wakes when one ends; nothing else ever waits for them.
class ChildReaper {
public:
    using ExitReport = IProcessRunner::ExitReport;

    // The process's reaper, made with its first use and stopped when the process ends.
    static ChildReaper& shared();
    // A descriptor that becomes readable when child pid ends, or -1 where the kernel has none.
    static int openPidfd(pid_t pid);

    ChildReaper();
    // Stops the thread; children still running are left to outlive this process.
    ~ChildReaper();
    ChildReaper(const ChildReaper&) = delete;
    ChildReaper& operator=(const ChildReaper&) = delete;

    // Reaps pid, a child of this process, once it ends and then calls onExit (when given)
    // on the reaper's thread with how it ended. An exception from onExit is written to
    // standard error, one line, and the reaper goes on.
    void watch(pid_t pid, std::string program, ExitReport onExit);

private:
    struct Child {
        pid_t pid;
        std::string program;
        ExitReport onExit;
        FileDescriptor pidfd;  // absent where the kernel has none: then looked at in turns
    };

    void loop();
    // Takes those handed over since the last turn; false once stopping.
    bool takeNew(std::vector<Child>& children);
    static bool reapIfEnded(Child& child);

    std::mutex mutex_;
    std::vector<Child> handedOver_;
    bool stopping_ = false;
    FileDescriptor wake_;
    std::thread thread_;
};

}  // namespace vlx::platform
