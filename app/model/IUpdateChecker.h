#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vlx {

// How one update check ended.
struct UpdateCheckResult {
    enum class Outcome {
        upToDate,    // the running build is the newest
        installing,  // a newer build was installed; the application ends for the restart
        available,   // a newer build is offered where this copy cannot install it itself
        failed,      // the check, the download or the install failed
        refused,     // the newest build was taken back earlier (it did not start): this one stays
    };
    Outcome outcome = Outcome::upToDate;
    std::string reason;  // why it failed
    // The build of the update installed before this run that was taken back (it did not
    // start; -1 when its note does not say which). Set by the first check of a run only.
    std::optional<std::int64_t> takenBackBuild;
    std::int64_t refusedBuild = 0;  // the build taken back, when refused

    bool installed() const { return outcome == Outcome::installing; }
};

// One update check. Blocks until the check has ended; an installed update ends the process.
class IUpdateChecker {
public:
    virtual ~IUpdateChecker() = default;
    virtual UpdateCheckResult checkForUpdates(bool autoInstall) = 0;
};

}  // namespace vlx
