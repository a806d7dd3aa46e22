#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/IProcessRunner.h"

namespace vlx {

// The shell script that puts a staged bundle in place of the installed one once the
// running build has ended, starts it, and keeps the previous bundle until the new build
// has shown that it runs: it holds the single-instance lock.
class UpdaterScript {
public:
    // How the new build proves itself, and what is left behind when it does not.
    struct Proof {
        // The single-instance lock file; a build that runs writes its process id there
        // once it holds the lock.
        std::string instanceLockPath;
        // Written with failedBuild when the new build did not start and the previous one
        // was put back.
        std::string failureNotePath;
        std::int64_t failedBuild = 0;
        // How long the new build has to take the lock before it counts as failed.
        std::chrono::seconds startTimeout{30};
    };

    // The script's text; it carries no path: every path reaches it as an argument.
    static const std::string& text();

    // Writes the script into workFolder and starts it detached with this process's id and
    // the paths; the script removes workFolder when done. Throws VlxException when it
    // cannot be written or started.
    static void launch(platform::IProcessRunner& processRunner, const std::string& currentAppPath,
                       const std::string& stagedAppPath, const std::string& targetAppPath,
                       const std::string& workFolder, const Proof& proof);
};

}  // namespace vlx
