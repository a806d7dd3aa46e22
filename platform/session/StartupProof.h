#pragma once

#include <string>

#include <sys/types.h>

namespace vlx::platform {

// The word a copy leaves beside the single-instance lock once it has reached the end of
// its start-up (settings read, view model built, tray item or menu window shown): its
// process id. The updater keeps the previous build until the new one has left it.
class StartupProof {
public:
    // "<lock path without .lock>.started"; "" for "".
    static std::string pathBesideLock(const std::string& lockPath);

    explicit StartupProof(std::string path);

    // Writes self's process id, replacing the file whole; false when it could not.
    bool record(pid_t self) const;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace vlx::platform
