#pragma once

#include <string>

namespace vlx::platform {

// Replaces a file the application owns whole, so that readers and a crash never leave it
// half written: a temporary file beside it, fsync, rename, then fsync of the folder.
class AtomicFile {
public:
    // Writes text to path (mode 0600), making the parent folders; on failure returns false,
    // leaves the old file as it was and sets error to the cause.
    static bool replace(const std::string& path, const std::string& text, std::string& error);
};

} // namespace vlx::platform
