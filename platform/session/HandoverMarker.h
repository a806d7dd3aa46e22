#pragma once

#include <string>

#include <sys/types.h>

namespace vlx::platform {

// Word between a copy that the install script or the updater quits and the copy started next, in a
// file beside the single-instance lock (a folder only this user can write). The script
// writes the process id of the copy it is about to quit; that copy, quitting while
// connected, replaces the id by "connected"; the next first instance takes the file away
// and, when it said "connected", connects again. A quit nobody asked for leaves nothing.
class HandoverMarker {
public:
    // "<lock path without .lock>.handover"; "" for "".
    static std::string pathBesideLock(const std::string& lockPath);

    explicit HandoverMarker(std::string path);

    // Before asking process who to quit for a new copy (what the install script and the
    // updater do): the file names who. False when it could not be written.
    bool ask(pid_t who) const;
    // At quit while connected: when the file names process self, it says "connected" from
    // now on. False when nobody asked this process, or the word could not be written.
    bool recordConnectedIfAsked(pid_t self) const;
    // At start: removes the file; true when it said "connected".
    bool takeConnected() const;

    const std::string& path() const { return path_; }

private:
    std::string read() const;

    std::string path_;
};

}  // namespace vlx::platform
