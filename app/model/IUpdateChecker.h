#pragma once

namespace vlx {

// One update check. Blocks until the check has ended; an installed update ends the process.
class IUpdateChecker {
public:
    virtual ~IUpdateChecker() = default;
    // True when a new build was installed and the application is ending for the restart.
    virtual bool checkForUpdates(bool autoInstall) = 0;
};

}  // namespace vlx
