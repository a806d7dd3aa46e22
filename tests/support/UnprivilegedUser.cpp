/*
 * When running as root, runs a callback as the nobody account in a forked child and reports its
 * exit status. Otherwise it runs the callback directly.
 */
#include "support/UnprivilegedUser.h"

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vlx::test {

int asUnprivilegedUser(const std::function<int()>& work) {
    if (::geteuid() != 0) return work();
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody) return -1;
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        // Groups are dropped before the uid, because after setuid the child can no longer change
        // them. Exit code 255 marks a failed drop.
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(255);
        ::_exit(work() & 0x7F);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace vlx::test
