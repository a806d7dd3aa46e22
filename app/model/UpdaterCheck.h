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
    UpdaterCheck(std::shared_ptr<ILogger> logger, std::function<void(double)> onProgress);
    bool checkForUpdates(bool autoInstall) override;

private:
    // Learns whether the check installed a new build; every other report is only logged
    // by the updater itself.
    class InstallWatch : public IUpdaterCallback {
    public:
        void onUpdateRequired() override {}
        void onDownloadProgress(std::int64_t /*received*/, std::int64_t /*expected*/) override {}
        void onUpdateInstalled() override { installed = true; }
        void onUpToDate() override {}
        void onUpdateFailed() override {}
        void onDownloadFinished() override {}
        std::atomic<bool> installed{false};
    };

    std::shared_ptr<InstallWatch> installWatch_ = std::make_shared<InstallWatch>();
    Updater updater_;
};

}  // namespace vlx
