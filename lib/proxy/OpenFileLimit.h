#pragma once

#include <string>

namespace vlx {

// The process's open-file limit: each proxied connection pair takes two descriptors and
// an open tunnel two more, and a desktop session's soft limit is often only 1,024.
class OpenFileLimit {
public:
    // Raises the soft limit to the hard one; the line to log with the figure in force.
    static std::string raiseToHard();
};

}  // namespace vlx
