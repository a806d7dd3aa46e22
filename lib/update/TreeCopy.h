#pragma once

#include <string>

namespace vlx {

// Copies a folder with everything in it (files with their modes, folders, symbolic links
// as links) where it cannot be renamed: to another file system. A failure names the
// system's own reason (a full disk is "No space left on device"), not a generic one.
class TreeCopy {
public:
    // Copies from to the new path to; throws VlxException with the errno's words and
    // removes what it made when a step fails.
    static void copy(const std::string& from, const std::string& to);

private:
    // 0, or the errno of the step that failed; failedPath names where.
    static int copyEntry(const std::string& from, const std::string& to, std::string& failedPath);
    static int copyFile(const std::string& from, const std::string& to, unsigned mode, std::string& failedPath);
};

}  // namespace vlx
