#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vlx {

// Told about each step of a self-update. Calls come from the updating task's thread,
// except onDownloadProgress, which runs on the main thread.
class IUpdaterCallback {
public:
    virtual ~IUpdaterCallback() = default;
    // A newer build exists; called before the distribution channel acts on it.
    virtual void onUpdateRequired() = 0;
    // Bytes received so far and bytes announced, after each full chunk of the download.
    virtual void onDownloadProgress(std::int64_t received, std::int64_t expected) = 0;
    // The new build is staged and the replacing script runs; the application ends next.
    virtual void onUpdateInstalled() = 0;
    // The running build is not older than the offered one.
    virtual void onUpToDate() = 0;
    // Once after every failure of the check, the download, the checksum or the install.
    virtual void onUpdateFailed() = 0;
    // The archive is completely written; its checksum comes next.
    virtual void onDownloadFinished() = 0;
    // A newer build exists and the application store delivers it.
    virtual void onAppStoreUpdateAvailable(const std::optional<std::string>& appStoreURL) { (void)appStoreURL; }
};

}  // namespace vlx
