#pragma once

namespace vlx {

// One update check. Blocks until the check has ended; an installed update ends the process.
class IUpdateChecker {
public:
    virtual ~IUpdateChecker() = default;
    virtual void checkForUpdates(bool autoInstall) = 0;
};

} // namespace vlx
