#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/SerialQueue.h"
#include "doubles/LaunchRecordingProcessRunner.h"
#include "doubles/RecordingLogger.h"
#include "doubles/RecordingWorkspace.h"
#include "net/IHttpClient.h"
#include "support/TempEnv.h"
#include "update/UpdateInstaller.h"
#include "update/Updater.h"
#include "update/UpdaterScript.h"

namespace vlx::test {

// A temporary installation of vantrel.app (build 11) and an Updater (or its installer) for it whose log,
// main queue, workspace, detached launches and application exit the test can watch.
// Waited-for children (unzip) run for real.
class UpdaterTestBed {
public:
    static constexpr int runningBuild = 11;

    // installFolder: where vantrel.app lives; "" for a folder inside the test's own root.
    explicit UpdaterTestBed(const std::string& installFolder = "");
    ~UpdaterTestBed();

    Updater makeUpdater(
        std::shared_ptr<IHttpClient> httpClient = nullptr, std::shared_ptr<IUpdaterCallback> callback = nullptr,
        std::function<void(double)> onProgress = nullptr,
        std::optional<Updater::DistributionChannel> channel = Updater::DistributionChannel::directArchive());

    // The installer step alone, for the same installation, log, runner and workspace.
    UpdateInstaller makeInstaller();

    // Starts what a new run of the application would see: the refusal of a taken-back
    // build then comes only from the data folder, not from the last run's memory.
    void newRun();

    // The installed bundle's build number as Info.json says, or -1.
    int installedBuild() const;
    // The build number of the bundle at bundle as its Info.json says, or -1.
    static int buildAt(const std::string& bundle);

    TempEnv env;
    std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
    std::shared_ptr<SerialQueue> mainQueue = std::make_shared<SerialQueue>();
    std::shared_ptr<LaunchRecordingProcessRunner> runner = std::make_shared<LaunchRecordingProcessRunner>();
    std::shared_ptr<RecordingWorkspace> workspace = std::make_shared<RecordingWorkspace>();
    std::shared_ptr<std::atomic<int>> exits = std::make_shared<std::atomic<int>>(0);
    std::chrono::milliseconds requestTimeout{std::chrono::seconds(60)};
    std::chrono::milliseconds lowSpeedTime{std::chrono::seconds(30)};
    // A new build has half a minute to finish starting and must then run a second.
    UpdaterScript::Timing proofTiming{std::chrono::seconds(30), std::chrono::seconds(1)};
    std::string installFolder;
    std::string bundlePath;
    // The note of a taken-back update the updaters use; nullptr: the process's own.
    std::shared_ptr<FailedUpdateNote> failedUpdateNote;
    // Where test builds leave their start markers ($VLX_TEST_MARKER_DIR).
    std::string markerDir;
};

}  // namespace vlx::test
