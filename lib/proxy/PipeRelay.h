#pragma once

#include <cstddef>
#include <memory>

#include <sys/types.h>

#include "platform/files/FileDescriptor.h"
#include "proxy/SpareDescriptor.h"

namespace vlx {

// One direction of an established tunnel moved from socket to socket through a pipe with
// splice(2): the bytes never enter this process. Loop thread only.
class PipeRelay {
public:
    // A relay with a new pipe, or null when no pipe can be made, its descriptors would lie
    // at or above descriptorCeiling or the acceptor's spare is missing (those are kept for
    // accepting connections).
    static std::unique_ptr<PipeRelay> open(int descriptorCeiling, const SpareDescriptor& spare);

    PipeRelay(platform::FileDescriptor readEnd, platform::FileDescriptor writeEnd);
    PipeRelay(const PipeRelay&) = delete;
    PipeRelay& operator=(const PipeRelay&) = delete;

    // Moves what socket from has ready into the pipe, up to its free room: the bytes
    // moved, 0 at the end of input, -1 with errno set (EAGAIN: nothing ready or no room).
    ssize_t fill(int from);
    // Moves bytes from the pipe to socket to: the bytes moved or -1 with errno set.
    ssize_t drain(int to);
    // Bytes in the pipe.
    size_t buffered() const { return buffered_; }
    bool full() const { return buffered_ >= capacity_; }

private:
    platform::FileDescriptor readEnd_;
    platform::FileDescriptor writeEnd_;
    size_t capacity_;
    size_t buffered_ = 0;
};

}  // namespace vlx
