#include "implementations/DesktopProxyBackup.h"

#include "platform/files/AtomicFile.h"

namespace vlx {

DesktopProxyBackup::DesktopProxyBackup(std::shared_ptr<ILogger> logger, std::string savedPath)
    : logger_(std::move(logger)), saved_(std::move(savedPath)) {}

std::optional<SavedDesktopProxy::Contents> DesktopProxyBackup::load() const {
    std::string problem;
    auto saved = saved_.load(problem);
    if (!problem.empty()) logger_->logMessage(problem);
    return saved;
}

bool DesktopProxyBackup::save(const SavedDesktopProxy::Contents& contents) const {
    std::string error;
    if (saved_.save(contents, error)) return true;
    logger_->logMessage("Failed to save the desktop's own proxy settings to " + saved_.path() + ": " + error +
                        "; the desktop's proxy settings stay as they are");
    return false;
}

void DesktopProxyBackup::removeAbandonedWrites() const {
    const auto removed = platform::AtomicFile::removeAbandonedAndDescribe(saved_.path());
    if (!removed.empty()) logger_->logMessage(removed);
}

void DesktopProxyBackup::forget() const {
    std::string error;
    if (!saved_.remove(error)) logger_->logMessage("Failed to remove " + saved_.path() + ": " + error);
}

bool DesktopProxyBackup::restore(platform::INetworkPreferences& preferences, const nlohmann::json& snapshot) const {
    if (!preferences.restoreDesktopProxySnapshot(snapshot) || !preferences.applyChanges()) {
        logger_->logMessage("Failed to restore the desktop's own proxy settings; they stay saved in " + saved_.path());
        return false;
    }
    forget();
    logger_->logMessage("Restored the desktop's own proxy settings");
    return true;
}

}  // namespace vlx
