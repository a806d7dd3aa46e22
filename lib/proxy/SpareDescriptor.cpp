#include "proxy/SpareDescriptor.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace vlx {

int SpareDescriptor::ensure(int listener) {
    if (fd_) return 0;
    // The flag goes up before a slot can be free, and down only once it is ours again.
    missing_ = true;
    const int fd = ::fcntl(listener, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return errno;
    fd_.reset(fd);
    missing_ = false;
    return 0;
}

void SpareDescriptor::takeOver(int accepted, int listener) {
    // One call closes the connection and makes its slot refer to the listening socket: the
    // slot is never free for another thread to take.
    if (::dup3(listener, accepted, O_CLOEXEC) < 0) {
        ::close(accepted);
        ensure(listener);
        return;
    }
    fd_.reset(accepted);
    missing_ = false;
}

void SpareDescriptor::release() {
    missing_ = true;
    fd_.reset();
}

void SpareDescriptor::close() {
    fd_.reset();
    missing_ = false;
}

}  // namespace vlx
