#pragma once

#include <string>

#include "platform/IProcessRunner.h"

namespace vlx {

// The shell script that puts a staged bundle in place of the installed one once the
// running build has ended, and starts whichever build is installed then.
class UpdaterScript {
public:
    // The script's text; it carries no path: every path reaches it as an argument.
    static const std::string& text();

    // Writes the script into workFolder and starts it detached with this process's id and
    // the paths; the script removes workFolder when done. Throws VlxException when it
    // cannot be written or started.
    static void launch(platform::IProcessRunner& processRunner, const std::string& currentAppPath,
                       const std::string& stagedAppPath, const std::string& targetAppPath,
                       const std::string& workFolder);
};

}  // namespace vlx
