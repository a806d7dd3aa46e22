#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/ILogger.h"
#include "platform/IAppBundle.h"
#include "platform/IProcessRunner.h"
#include "platform/IWorkspace.h"
#include "update/UpdaterScript.h"

namespace vlx {

// Puts a verified update archive's bundle beside the running one and starts the script
// that swaps them once the application has ended.
class UpdateInstaller {
public:
    UpdateInstaller(std::shared_ptr<ILogger> logger, std::shared_ptr<platform::IAppBundle> appBundle,
                    std::shared_ptr<platform::IProcessRunner> processRunner,
                    std::shared_ptr<platform::IWorkspace> workspace, UpdaterScript::Timing proofTiming = {});

    // Checks and unpacks the archive beside itself, stages its bundle in the running
    // bundle's folder and starts the replacing script, which removes the archive's folder
    // and, when the new build does not start, puts the running one back and notes
    // offeredBuild as failed. Throws VlxException; the running installation is untouched then.
    void installDownloadedUpdate(const std::string& archivePath, std::int64_t offeredBuild);

    // The unpacked new bundle was shown to the user (the running copy is a build folder's),
    // so the folder holding it must stay.
    bool revealedNewBundle() const { return revealedNewBundle_; }

private:
    // Throws unless bundle holds Contents/Info.json and an executable Contents/bin/vantrel.
    static void checkBundleIsComplete(const std::string& bundle);
    // The folder the new bundle goes into, after refusing a build folder and a folder that
    // is missing or not writable.
    std::string installFolder(const std::string& currentApp, const std::string& newBundle);

    const std::shared_ptr<ILogger> logger_;
    const std::shared_ptr<platform::IAppBundle> appBundle_;
    const std::shared_ptr<platform::IProcessRunner> processRunner_;
    const std::shared_ptr<platform::IWorkspace> workspace_;
    const UpdaterScript::Timing proofTiming_;
    bool revealedNewBundle_ = false;
};

}  // namespace vlx
