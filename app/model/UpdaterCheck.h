#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "app/model/IUpdateChecker.h"
#include "update/Updater.h"

namespace vlx {

// The self-update check. After an installed update the application quits through its
// ordinary path, so the connection stops and the lock goes before the new copy starts.
class UpdaterCheck : public IUpdateChecker {
public:
    // platform: what the updater uses of the system; empty members get the production parts.
    UpdaterCheck(std::shared_ptr<ILogger> logger, std::function<void(double)> onProgress,
                 Updater::Platform platform = {});
    UpdateCheckResult checkForUpdates(bool autoInstall) override;

private:
    // Learns how the check ended; the updater itself logs every step.
    class InstallWatch : public IUpdaterCallback {
    public:
        void onUpdateRequired() override { required = true; }
        void onDownloadProgress(std::int64_t /*received*/, std::int64_t /*expected*/) override {}
        void onUpdateInstalled() override { installed = true; }
        void onUpToDate() override {}
        void onUpdateFailed() override { failed = true; }
        void onDownloadFinished() override {}
        std::atomic<bool> required{false};
        std::atomic<bool> installed{false};
        std::atomic<bool> failed{false};
    };

    std::shared_ptr<InstallWatch> installWatch_ = std::make_shared<InstallWatch>();
    Updater updater_;
};

}  // namespace vlx
