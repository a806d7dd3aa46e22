#pragma once

#include <string>
#include <system_error>

#include <sys/types.h>

#include "platform/files/FileDescriptor.h"

namespace vlx::platform {

// The word a copy leaves beside the single-instance lock once it has reached the end of
// its start-up (settings read, view model built, tray item or menu window shown): its
// process id. The updater keeps the previous build until the new one has left it, and
// takes the new one back when it stops beating within its first minute.
class StartupProof {
public:
    // "<lock path without .lock>.started"; "" for "".
    static std::string pathBesideLock(const std::string& lockPath);
    // "<lock path without .lock>.beat"; "" for "". Apart from the proof, whose one line
    // the updaters of earlier builds read.
    static std::string beatPathBesideLock(const std::string& lockPath);

    // Opens the beat file when it is there: whoever tries this build makes it, empty,
    // before starting it. Never creates it, and never waits on it: anything but a regular
    // file is left alone, and then this copy does not beat.
    explicit StartupProof(const std::string& lockPath);

    // Writes self's process id, replacing the file whole; false when it could not.
    bool record(pid_t self) const;
    // Whether there is a beat file to beat in.
    bool beats() const { return static_cast<bool>(beat_); }
    // Overwrites the beat file's one record, self's process id and the count of beats so
    // far in a fixed width, in place: the file never grows past its first record, so a
    // full file system or a folder made read-only since does not stop the beat. Does
    // nothing without a beat file; the error when the record could not be written.
    std::error_code beat(pid_t self, int count);
    // Empties the beat file and lets it go: an empty beat file says that this build cannot
    // beat, so its silence is not taken for a freeze. Emptying takes no space.
    std::error_code stopBeating();

    const std::string& path() const { return path_; }
    const std::string& beatPath() const { return beatPath_; }

private:
    std::string path_;
    std::string beatPath_;
    FileDescriptor beat_;
};

}  // namespace vlx::platform
