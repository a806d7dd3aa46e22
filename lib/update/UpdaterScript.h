#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/IProcessRunner.h"

namespace vlx {

// The shell script that puts a staged bundle in place of the installed one once the
// running build has ended, starts it, and keeps the previous bundle until the new build
// has shown that it runs: it reached the end of its start-up and neither crashed twice nor
// stopped beating within its first minute. A trial file beside the bundles lets the
// launcher there finish the job when the script is cut short.
class UpdaterScript {
public:
    // How long the new build has to prove itself.
    struct Timing {
        // To finish starting, before it counts as failed: its start-up includes an update
        // check, whose request may idle for a minute.
        std::chrono::seconds startTimeout{90};
        // To run without crashing once started; one that crashes within it is started once
        // more, and taken back when it crashes again.
        std::chrono::seconds settleTime{60};
        // Without a beat for this long within that minute, a build that beats counts as
        // frozen and is taken back.
        std::chrono::seconds beatLimit{20};
        // For the running build to end once it has started the script; one that outlives
        // it keeps its installation, started again once it has ended.
        std::chrono::seconds quitTimeout{60};
    };

    // How the new build proves itself, and what is left behind when it does not.
    struct Proof {
        // The single-instance lock file.
        std::string instanceLockPath;
        // Where the new build writes its process id at the end of its start-up
        // (StartupProof beside the lock).
        std::string proofPath;
        // Where it beats during its first minute (StartupProof's beat file).
        std::string beatPath;
        // Written when the new build was taken back and the previous one put back: line 1
        // failedBuild, line 2 why ("not-started", "crashed" or "frozen").
        std::string failureNotePath;
        std::int64_t failedBuild = 0;
        Timing timing;
    };

    // The script's text (scripts/vantrel-updater with the launcher's shared part, put
    // together at build time); it carries no path: every path reaches it as an argument.
    static const std::string& text();

    // Writes the script into workFolder and starts it detached with this process's id and
    // the paths; the script removes workFolder when done. Throws VlxException when it
    // cannot be written or started.
    static void launch(platform::IProcessRunner& processRunner, const std::string& currentAppPath,
                       const std::string& stagedAppPath, const std::string& targetAppPath,
                       const std::string& workFolder, const Proof& proof);
};

}  // namespace vlx
