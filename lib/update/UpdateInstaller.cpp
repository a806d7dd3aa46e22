/*
 * Turns a downloaded update archive into a bundle staged beside the running one and starts the
 * updater script that swaps them. installDownloadedUpdate runs its steps in a fixed order: a fresh
 * unpack folder beside the archive, checkEntries before unzipTo, the first .app bundle,
 * checkBundleIsComplete, installFolder, proof paths derived from the instance lock's path, the
 * move, then the launch. Every refusal before the move throws and leaves the installation folder
 * as it was, and a failed launch removes the staged bundle. installFolder sets revealedNewBundle_,
 * the only state that changes.
 */
#include "update/UpdateInstaller.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include <unistd.h>

#include "core/Error.h"
#include "platform/files/FileStatus.h"
#include "platform/session/InstanceLock.h"
#include "platform/session/StartupProof.h"
#include "update/FailedUpdateNote.h"
#include "update/UpdateArchive.h"
#include "update/UpdatePaths.h"
#include "update/TreeCopy.h"
#include "update/UpdaterError.h"
#include "update/UpdaterScript.h"

namespace vlx {

namespace fs = std::filesystem;
using platform::FileStatus;
using Links = platform::FileStatus::Links;

namespace {

// Moves a file or folder; across file systems it is copied and the original removed.
void moveItem(const std::string& from, const std::string& to) {
    // rename moves in one step within a file system; only EXDEV, a move across file systems, falls
    // back to copying, and any other error throws with errno's text.
    if (::rename(from.c_str(), to.c_str()) == 0) return;
    if (errno != EXDEV) throw VlxException(Error::fromErrno(errno, "Cannot move " + from + " to " + to));
    // Copied by our own loop: the library's copy reports a disk that fills midway as an
    // input/output error.
    TreeCopy::copy(from, to);
    // Errors while removing the source are ignored, because the copy at to is already complete.
    std::error_code ec;
    fs::remove_all(from, ec);
}

}  // namespace

UpdateInstaller::UpdateInstaller(std::shared_ptr<ILogger> logger, std::shared_ptr<platform::IAppBundle> appBundle,
                                 std::shared_ptr<platform::IProcessRunner> processRunner,
                                 std::shared_ptr<platform::IWorkspace> workspace,
                                 UpdaterScript::Timing proofTiming)
    : logger_(std::move(logger)),
      appBundle_(std::move(appBundle)),
      processRunner_(std::move(processRunner)),
      workspace_(std::move(workspace)),
      proofTiming_(proofTiming) {}

void UpdateInstaller::installDownloadedUpdate(const std::string& archivePath, std::int64_t offeredBuild) {
    const std::string workFolder = UpdatePaths::parentFolder(archivePath);
    // A new UUID on each call, so each install unpacks into a folder no earlier run used.
    const std::string unpackFolder = workFolder + "/vlx-update-" + UpdatePaths::newUuid();
    std::error_code ec;
    fs::create_directory(unpackFolder, ec);
    if (ec) throw VlxException(Error::fromErrorCode(ec, "Cannot create " + unpackFolder));

    const UpdateArchive archive(*processRunner_, archivePath);
    // checkEntries runs before unzipTo, so a refused archive throws before anything is written
    // into unpackFolder.
    archive.checkEntries();
    archive.unzipTo(unpackFolder);

    auto newBundle = UpdateArchive::firstAppBundle(unpackFolder);
    if (!newBundle) throw UpdaterError::exception(UpdaterError::noAppBundle, "No .app bundle found in archive");
    checkBundleIsComplete(*newBundle);

    const std::string currentApp = appBundle_->bundlePath();
    // An empty bundle path means there is no bundle to replace; nothing has been moved yet at this
    // point.
    if (currentApp.empty()) {
        throw UpdaterError::exception(UpdaterError::notInstalledAsBundle,
                                      "The running program is not an installed .app bundle");
    }
    logger_->logMessage("Current app location: " + currentApp);
    const std::string parent = installFolder(currentApp, *newBundle);
    // The script puts the new build at the running bundle's own path.
    const std::string target = currentApp;
    // Without the lock's folder the new build cannot show that it starts, so the old one
    // would have to go unproven.
    UpdaterScript::Proof proof;
    proof.instanceLockPath = platform::InstanceLock::pathFor(*appBundle_);
    if (proof.instanceLockPath.empty()) {
        throw UpdaterError::exception(UpdaterError::noInstanceLock,
                                      "No private folder for the instance lock: the new build could not show that it "
                                      "starts");
    }
    // The start-up proof and heartbeat files sit beside the instance lock, so every proof path
    // depends on the check above.
    proof.proofPath = platform::StartupProof::pathBesideLock(proof.instanceLockPath);
    proof.beatPath = platform::StartupProof::beatPathBesideLock(proof.instanceLockPath);
    proof.failureNotePath = FailedUpdateNote::pathFor(proof.instanceLockPath);
    proof.timing = proofTiming_;
    // The build that the failure note records if the new one does not prove itself.
    proof.failedBuild = offeredBuild;

    // Staged in the running bundle's own folder under the hidden staged prefix, so the script's
    // swap stays within one file system and a leftover is found by removeStaleBundles.
    const std::string staged = UpdatePaths::newBundlePath(parent, UpdatePaths::stagedBundlePrefix);
    moveItem(*newBundle, staged);
    logger_->logMessage("Staged new app at: " + staged);
    try {
        UpdaterScript::launch(*processRunner_, currentApp, staged, target, workFolder, proof);
    } catch (...) {
        // Nothing will swap it in: leave the installation folder as it was.
        fs::remove_all(staged, ec);
        throw;
    }
    logger_->logMessage("Updater script launched. Terminating app for update...");
}

void UpdateInstaller::checkBundleIsComplete(const std::string& bundle) {
    // Checked on the unpacked copy before anything moves, so a bundle lacking either file never
    // replaces a working build.
    if (!FileStatus::isRegularFile(bundle + "/Contents/Info.json", Links::examine)) {
        throw UpdaterError::exception(UpdaterError::incompleteBundle,
                                      "The .app bundle in the archive has no Contents/Info.json");
    }
    if (!FileStatus::isOwnerExecutable(bundle + "/Contents/bin/vantrel", Links::examine)) {
        throw UpdaterError::exception(UpdaterError::incompleteBundle,
                                      "The .app bundle in the archive has no executable Contents/bin/vantrel");
    }
}

std::string UpdateInstaller::installFolder(const std::string& currentApp, const std::string& newBundle) {
    const std::string parent = UpdatePaths::parentFolder(currentApp);
    // A build folder is the developer's, not an installation: CMake's here, Xcode's by name.
    if (currentApp.find("DerivedData") != std::string::npos || currentApp.find("Build/Products") != std::string::npos ||
        FileStatus::exists(parent + "/CMakeCache.txt", Links::examine)) {
        // The new bundle is shown and the flag is set before throwing, so the caller keeps the
        // folder that holds it.
        logger_->logMessage("Running from Xcode. Opening update in Finder instead...");
        workspace_->revealInFileManager(newBundle);
        revealedNewBundle_ = true;
        throw UpdaterError::exception(
            UpdaterError::runningFromBuildFolder,
            "Cannot update when running from Xcode. Drag the new app to Applications manually.");
    }
    if (!FileStatus::exists(parent)) {
        throw UpdaterError::exception(UpdaterError::parentMissing, "Parent directory does not exist: " + parent);
    }
    // The staged move and the script's swap both write into parent, so a folder this process
    // cannot write to is refused up front.
    if (::access(parent.c_str(), W_OK) != 0) {
        throw UpdaterError::exception(UpdaterError::parentNotWritable, "No write permission for: " + parent);
    }
    return parent;
}

}  // namespace vlx
