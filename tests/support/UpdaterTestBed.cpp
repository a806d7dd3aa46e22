/*
 * Builds a throwaway install of vantrel.app at build 11 whose executable is the marker script. It
 * wires Updater and UpdateInstaller to recording doubles held in public members. Those members are
 * read at each make call, so a test can change one beforehand and the change applies to the next
 * object built.
 */
#include "support/UpdaterTestBed.h"

#include <filesystem>

#include <nlohmann/json.hpp>

#include "doubles/StaticLocalizer.h"
#include "platform/session/AppDirectoryBundle.h"
#include "platform/session/InstanceLock.h"
#include "support/UpdateArchives.h"

namespace vlx::test {

// env is declared before installFolder, bundlePath and markerDir, so it exists when their
// initializers call env.path. bundlePath also relies on installFolder being initialized first.
UpdaterTestBed::UpdaterTestBed(const std::string& folder)
    : installFolder(folder.empty() ? env.path("apps") : folder),
      bundlePath(installFolder + "/vantrel.app"),
      markerDir(env.path("markers")) {
    std::filesystem::create_directories(markerDir);
    // The marker script stops at once when VLX_TEST_MARKER_DIR is unset, so it is exported through
    // env.
    env.set("VLX_TEST_MARKER_DIR", markerDir);
    writeBundle(bundlePath, runningBuild, markerExecutable(runningBuild));
}

// Runs the queued main-queue work before the members it may touch are destroyed.
UpdaterTestBed::~UpdaterTestBed() { mainQueue->drain(); }

Updater UpdaterTestBed::makeUpdater(std::shared_ptr<IHttpClient> httpClient, std::shared_ptr<IUpdaterCallback> callback,
                                    std::function<void(double)> onProgress,
                                    std::optional<Updater::DistributionChannel> channel) {
    Updater::Platform platform;
    platform.httpClient = std::move(httpClient);
    platform.appBundle = std::make_shared<platform::AppDirectoryBundle>(bundlePath);
    platform.processRunner = runner;
    platform.workspace = workspace;
    platform.mainQueue = mainQueue;
    // exits is captured as a shared_ptr copy, so the counter outlives the test bed when the
    // Updater does.
    platform.exitApplication = [exits = exits] { ++*exits; };
    platform.requestTimeout = requestTimeout;
    platform.lowSpeedTime = lowSpeedTime;
    platform.failedUpdateNote = failedUpdateNote;
    platform.proofTiming = proofTiming;
    return Updater(logger, std::move(callback), std::move(channel), std::move(onProgress), platform);
}

UpdateInstaller UpdaterTestBed::makeInstaller() {
    return UpdateInstaller(logger, std::make_shared<platform::AppDirectoryBundle>(bundlePath), runner, workspace,
                           proofTiming);
}

void UpdaterTestBed::newRun() {
    failedUpdateNote = std::make_shared<FailedUpdateNote>(
        FailedUpdateNote::pathFor(platform::InstanceLock::pathFor(platform::AppDirectoryBundle(bundlePath))),
        FailedUpdateNote::refusalPath());
}

int UpdaterTestBed::installedBuild() const { return buildAt(bundlePath); }

int UpdaterTestBed::buildAt(const std::string& bundle) {
    // Parsing with exceptions off yields a discarded value on bad JSON, which is not an object, so
    // the function returns -1.
    auto info = nlohmann::json::parse(readFile(bundle + "/Contents/Info.json"), nullptr, false);
    if (!info.is_object() || !info.contains("CFBundleVersion")) return -1;
    return std::stoi(info["CFBundleVersion"].get<std::string>());
}

}  // namespace vlx::test
