/*
 * Writes the updater script into the update's work folder under a fresh name and starts it through
 * bash as a detached process, with every path, timing and system detail passed as an argument.
 */
#include "update/UpdaterScript.h"

#include <sys/syscall.h>
#include <unistd.h>

#include "core/Error.h"
#include "platform/files/AtomicFile.h"
#include "update/UpdatePaths.h"
#include "update/UpdaterError.h"
#include "UpdaterScriptText.h"

namespace vlx {

namespace {

constexpr const char* kBash = "/bin/bash";

// The number the script's one-step swap calls; empty where this system has no such call.
std::string renameat2Number() {
#ifdef SYS_renameat2
    return std::to_string(SYS_renameat2);
#else
    return {};
#endif
}

}  // namespace

const std::string& UpdaterScript::text() {
    // Copied from the built-in text once, on the first call; later calls return the same object.
    static const std::string text = generated::updaterScript;
    return text;
}

void UpdaterScript::launch(platform::IProcessRunner& processRunner, const std::string& currentAppPath,
                           const std::string& stagedAppPath, const std::string& targetAppPath,
                           const std::string& workFolder, const Proof& proof) {
    // A fresh name in the current bundle's parent folder with the old-bundle prefix, where the
    // script can set the current bundle aside.
    const std::string aside =
        UpdatePaths::newBundlePath(UpdatePaths::parentFolder(currentAppPath), UpdatePaths::oldBundlePrefix);
    const std::string script = workFolder + "/vlx-updater-" + UpdatePaths::newUuid() + ".sh";
    // Run through bash, never executed itself: it needs no execute permission.
    if (auto ec = platform::AtomicFile::write(script, text(), 0600)) {
        throw VlxException(Error::fromErrorCode(ec, "Cannot write " + script));
    }

    std::string error;
    // Bash hands these to the script as $1, $2 and so on after its path, so their order must match
    // the script's; timings go as whole seconds, e.g. the default startTimeout as "90".
    int pid = processRunner.launchDetached(
        kBash,
        {script, std::to_string(::getpid()), currentAppPath, stagedAppPath, targetAppPath, aside, workFolder,
         proof.instanceLockPath, proof.failureNotePath, std::to_string(proof.failedBuild),
         std::to_string(proof.timing.startTimeout.count()), renameat2Number(),
         proof.proofPath, std::to_string(proof.timing.settleTime.count()), proof.beatPath,
         std::to_string(proof.timing.beatLimit.count()), std::to_string(proof.timing.quitTimeout.count())},
        &error);
    if (pid < 0)
        throw UpdaterError::exception(UpdaterError::scriptNotStarted, "Cannot start the updater script: " + error);
}

}  // namespace vlx
