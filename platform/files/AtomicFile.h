#pragma once

#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <sys/types.h>

namespace vlx::platform {

// Replaces a file whole: readers see the old content or the new, never a part, and after
// a crash the file holds one of them.
class AtomicFile {
public:
    // Writes content to a new file in path's folder with the given permissions, flushes it
    // to disk, renames it over path and flushes the folder. On failure path is unchanged,
    // no temporary file is left, and the error says why. A writer killed on the way leaves
    // its temporary file "<path>.tmp-<pid>-XXXXXX", locked (flock) for as long as the
    // writer lives, for removeAbandoned() to find.
    static std::error_code write(const std::string& path, std::string_view content, mode_t mode = 0600);

    // Removes the temporary files that writers of path left when they were killed: only
    // those whose writer's process is gone and which nobody holds locked. Returns the
    // names removed.
    static std::vector<std::string> removeAbandoned(const std::string& path);
    // Removes them as removeAbandoned() does and returns the log line naming what went,
    // or "" when nothing did.
    static std::string removeAbandonedAndDescribe(const std::string& path);
};

}  // namespace vlx::platform
