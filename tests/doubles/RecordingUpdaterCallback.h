#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/IMainQueue.h"
#include "update/IUpdaterCallback.h"

namespace vlx::test {

// Records every report as text ("onUpdateFailed", "onDownloadProgress(65536,131072)",
// "onAppStoreUpdateAvailable(<url or none>)"), noting progress reports that did not
// arrive on the main thread.
class RecordingUpdaterCallback : public IUpdaterCallback {
public:
    explicit RecordingUpdaterCallback(std::shared_ptr<IMainQueue> mainQueue) : mainQueue_(std::move(mainQueue)) {}

    void onUpdateRequired() override { record("onUpdateRequired"); }
    void onDownloadProgress(std::int64_t received, std::int64_t expected) override;
    void onUpdateInstalled() override { record("onUpdateInstalled"); }
    void onUpToDate() override { record("onUpToDate"); }
    void onUpdateFailed() override { record("onUpdateFailed"); }
    void onDownloadFinished() override { record("onDownloadFinished"); }
    void onAppStoreUpdateAvailable(const std::optional<std::string>& appStoreURL) override;

    std::vector<std::string> events() const;
    // Progress reports that ran off the main thread.
    int offMainThread() const;

private:
    void record(std::string event);

    std::shared_ptr<IMainQueue> mainQueue_;
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
    int offMainThread_ = 0;
};

}  // namespace vlx::test
