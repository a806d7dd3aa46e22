#pragma once

#include <string>

#include <sys/types.h>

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

    explicit StartupProof(const std::string& lockPath);

    // Writes self's process id, replacing the file whole; false when it could not.
    bool record(pid_t self) const;
    // Writes self's process id and the count of beats so far to the beat file, whole.
    bool beat(pid_t self, int count) const;

    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::string beatPath_;
};

}  // namespace vlx::platform
