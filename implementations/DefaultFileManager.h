#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/IFileManager.h"
#include "platform/IWorkspace.h"

namespace vlx {

// The application folder "vantrel" under $XDG_DATA_HOME (default ~/.local/share) and
// the cache folder "vantrel" under $XDG_CACHE_HOME. Problems are printed, not logged:
// the log itself lives here.
class DefaultFileManager : public IFileManager {
public:
    explicit DefaultFileManager(std::shared_ptr<platform::IWorkspace> workspace = nullptr);

    std::string providePath(const std::string& name) override;
    bool openInEditor(const std::string& path, FailureReport onFailure = {}) override;

    // Creates the folder and its parents when nothing exists there; throws VlxException.
    void ensureDirectoryExists(const std::string& path);
    // Removes a file or a folder with its content; nothing when absent; throws VlxException.
    void deleteFile(const std::string& path);
    bool fileExists(const std::string& path);
    std::string readFile(const std::string& path);
    void writeFile(const std::string& data, const std::string& path);
    std::vector<std::string> listFiles(const std::string& folder);
    std::string getAppSupportDirectory();
    std::string getLogsDirectory();
    std::string getCacheDirectory();
    // Removes entries of the logs and cache folders last modified before now minus days.
    void cleanOldFiles(int days);

private:
    void setupAppSupportDirectory();
    void cleanDirectory(const std::string& folder, long long cutoffNs);

    const std::string appName_ = "vantrel";
    std::optional<std::string> appSupportDirectory_;
    std::shared_ptr<platform::IWorkspace> workspace_;
};

}  // namespace vlx
