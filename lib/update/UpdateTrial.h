#pragma once

#include <string>

namespace vlx {

// The trial file an updater script keeps beside the bundles while a new build proves
// itself (UpdatePaths::trialFileName). The script, or the launcher settling a trial the
// script left, holds an flock on it for as long as the trial is theirs.
class UpdateTrial {
public:
    enum class State {
        none,    // no trial
        held,    // a live updater script or launcher is trying a new build
        unheld,  // left by one that was cut short: the launcher settles it
    };

    // The trial beside the bundle at bundlePath. Never blocks: a trial that is not a regular
    // file (no script wrote it; a FIFO would block an open) is removed without being
    // opened, and counts as none.
    static State inspect(const std::string& bundlePath);
};

}  // namespace vlx
