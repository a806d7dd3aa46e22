/*
 * Moves one tunnel direction through a non-blocking pipe with splice: open gives up when a pipe
 * end would reach the ceiling or the spare is gone, and fill and drain keep buffered_ equal to the
 * bytes left in the pipe between them.
 */
#include "proxy/PipeRelay.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace vlx {

namespace {
// The kernel's default pipe size; a pipe given more counts against a per-user limit.
constexpr size_t defaultCapacity = 64 * 1024;
}  // namespace

std::unique_ptr<PipeRelay> PipeRelay::open(int descriptorCeiling, const SpareDescriptor& spare) {
    int ends[2];
    if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) return nullptr;
    platform::FileDescriptor readEnd(ends[0]), writeEnd(ends[1]);
    // Both ends are already owned here, so returning null closes them.
    if (ends[0] >= descriptorCeiling || ends[1] >= descriptorCeiling || spare.missing()) return nullptr;
    return std::make_unique<PipeRelay>(std::move(readEnd), std::move(writeEnd));
}

PipeRelay::PipeRelay(platform::FileDescriptor readEnd, platform::FileDescriptor writeEnd)
    : readEnd_(std::move(readEnd)), writeEnd_(std::move(writeEnd)) {
    const int size = ::fcntl(writeEnd_.get(), F_GETPIPE_SZ);
    // When F_GETPIPE_SZ fails (-1), the kernel's default size is assumed.
    capacity_ = size > 0 ? static_cast<size_t>(size) : defaultCapacity;
}

ssize_t PipeRelay::fill(int from) {
    if (full()) {
        errno = EAGAIN;
        return -1;
    }
    // Asking for no more than the free room keeps buffered_ at or below capacity_: with 65536 and
    // 60000 buffered, at most 5536 bytes move.
    const ssize_t n =
        ::splice(from, nullptr, writeEnd_.get(), nullptr, capacity_ - buffered_, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    if (n > 0) buffered_ += static_cast<size_t>(n);
    return n;
}

ssize_t PipeRelay::drain(int to) {
    const ssize_t n = ::splice(readEnd_.get(), nullptr, to, nullptr, buffered_, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    // A result of 0 or -1 leaves buffered_ unchanged.
    if (n > 0) buffered_ -= static_cast<size_t>(n);
    return n;
}

}  // namespace vlx
