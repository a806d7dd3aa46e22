#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "update/FailedUpdateNote.h"

namespace vlx {

// How one update check ended.
struct UpdateCheckResult {
    enum class Outcome {
        upToDate,    // the running build is the newest
        installing,  // a newer build was installed; the application ends for the restart
        available,   // a newer build is offered where this copy cannot install it itself
        failed,      // the check, the download or the install failed
        refused,     // the newest build was taken back earlier (it failed its trial): this one stays
    };
    Outcome outcome = Outcome::upToDate;
    std::string reason;  // why it failed
    // The update installed before this run that was taken back, and why (its build -1 when
    // the note does not say which). Set by the first check of a run only.
    std::optional<FailedUpdateNote::TakenBack> takenBack;
    FailedUpdateNote::TakenBack refused{};  // the build taken back, and why, when refused

    bool installed() const { return outcome == Outcome::installing; }
};

// One update check. Blocks until the check has ended; an installed update ends the process.
class IUpdateChecker {
public:
    virtual ~IUpdateChecker() = default;
    virtual UpdateCheckResult checkForUpdates(bool autoInstall) = 0;
};

}  // namespace vlx
