#pragma once

#include <functional>

#include "app/IUpdateChecker.h"
#include "update/Updater.h"

namespace vlx {

// The self-update check. After an installed update the application quits through its
// ordinary path, so the connection stops and the lock goes before the new copy starts.
class UpdaterCheck : public IUpdateChecker {
public:
    // Reads the service container, which must be set.
    explicit UpdaterCheck(std::function<void(double)> onProgress);
    void checkForUpdates(bool autoInstall) override;

private:
    Updater updater_;
};

} // namespace vlx
