#pragma once

#include <atomic>

#include "platform/files/FileDescriptor.h"

namespace vlx {

// The descriptor the acceptor keeps in reserve. Out of descriptors, the acceptor gives it
// up to take a waiting connection off the queue and close it, so that the client sees a
// close instead of waiting; the connection's slot then becomes the spare again without
// ever being free. While the spare is missing (given up, or not had back yet), a
// descriptor an event loop makes is closed again at once, so that whatever the threads do
// in between, a free slot returns to the acceptor first.
// The spare is used on the acceptor's thread only; missing() may be asked from any thread.
class SpareDescriptor {
public:
    SpareDescriptor() = default;
    SpareDescriptor(const SpareDescriptor&) = delete;
    SpareDescriptor& operator=(const SpareDescriptor&) = delete;

    // Has the spare (another reference to the listening socket) when it is missing; the
    // error number when no descriptor is free, else 0.
    int ensure(int listener);
    // Closes the connection on accepted, whose slot becomes the spare (held() is then true).
    void takeOver(int accepted, int listener);
    // Gives the spare up: one descriptor is free until ensure() or takeOver() has it back.
    void release();
    // Closes the spare for good, with the listening socket it refers to.
    void close();
    bool held() const { return static_cast<bool>(fd_); }

    // A descriptor an event loop has just made must be closed again: the slot is wanted
    // back for the spare.
    bool missing() const { return missing_.load(); }

private:
    platform::FileDescriptor fd_;
    std::atomic<bool> missing_{false};
};

}  // namespace vlx
