/*
 * Thin wrappers over Linux socket calls: each read or write is one system call over a slice list,
 * turned into an iovec array sized to the list's capacity (8 or 32).
 */
#include "proxy/SocketCalls.h"

#include <cerrno>

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>

namespace vlx {

namespace {

// iov must hold as many entries as the list can. The const_cast is needed because iovec has one
// non-const pointer for both directions.
template <class Slices>
int toIovec(const Slices& slices, iovec* iov) {
    int count = 0;
    for (auto s : slices) {
        iov[count].iov_base = const_cast<void*>(static_cast<const void*>(s.data()));
        iov[count].iov_len = s.size();
        ++count;
    }
    return count;
}

}  // namespace

ssize_t SocketCalls::readInto(int fd, const MutableSlices& space) {
    // One slice is the common case (a small message in one block): recv skips the file
    // layer and the vector import that readv costs on every call.
    if (space.size() == 1) return ::recv(fd, space[0].data(), space[0].size(), 0);
    iovec iov[8];
    return ::readv(fd, iov, toIovec(space, iov));
}

ssize_t SocketCalls::sendGathered(int fd, const ConstSlices& out) {
    // One slice goes through send; more need sendmsg, because writev takes no MSG_NOSIGNAL flag.
    if (out.size() == 1) return ::send(fd, out[0].data(), out[0].size(), MSG_NOSIGNAL);
    iovec iov[32];
    msghdr message{};
    message.msg_iov = iov;
    message.msg_iovlen = static_cast<size_t>(toIovec(out, iov));
    return ::sendmsg(fd, &message, MSG_NOSIGNAL);
}

size_t SocketCalls::unsentInKernel(int fd) {
    int queued = 0;
    // A failed ioctl reads as an empty queue, which SendQueueDrain::over() takes as done.
    if (::ioctl(fd, SIOCOUTQ, &queued) != 0) return 0;
    return queued > 0 ? static_cast<size_t>(queued) : 0;
}

std::error_code SocketCalls::pendingError(int fd) {
    int error = 0;
    socklen_t length = sizeof error;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
    return {error != 0 ? error : ECONNRESET, std::system_category()};
}

void SocketCalls::resetOnClose(int fd) {
    linger abort{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
}

void SocketCalls::discardInput(int fd) {
    char sink[4096];
    // At most 16 reads of 4096 bytes, so a fast sender cannot hold the loop; a read of 0 or an
    // error stops early.
    for (int i = 0; i < 16; ++i) {
        if (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) <= 0) break;
    }
}

std::error_code SocketCalls::lastError() { return {errno, std::system_category()}; }

bool SocketCalls::wouldBlock(const std::error_code& error) {
    return error == std::errc::operation_would_block || error == std::errc::resource_unavailable_try_again;
}

}  // namespace vlx
