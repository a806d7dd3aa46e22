/*
 * Keeps the user's own desktop proxy settings in a saved file, logging every problem with it, and
 * puts those settings back one desktop at a time. restore goes through each desktop the
 * preferences report and asks putBack whether the saved keys that are still ours went back. A
 * desktop that is done has its record forgotten, and a desktop that failed keeps its snapshot. The
 * file is removed only when every desktop went back and applyChanges succeeded. Otherwise the file
 * is rewritten with just the desktops that remain, so load, restore and save form a retry across
 * runs.
 */
#include "implementations/DesktopProxyBackup.h"

#include "platform/files/AtomicFile.h"

namespace vlx {

DesktopProxyBackup::DesktopProxyBackup(std::shared_ptr<ILogger> logger, std::string savedPath)
    : logger_(std::move(logger)), saved_(std::move(savedPath)) {}

std::optional<SavedDesktopProxy::Contents> DesktopProxyBackup::load() const {
    std::string problem;
    auto saved = saved_.load(problem);
    // The problem is logged, but that alone does not discard what load returned.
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

namespace {
// Puts back the keys of saved that are still ours on desktop; true when nothing of them is left.
bool putBack(const platform::SessionDesktop& desktop, const nlohmann::json& saved, const ForwardingRecord& record,
             const DesktopProxyBackup::StillOurs& stillOurs) {
    // If a desktop's current settings cannot be read, it counts as not put back, so its part of
    // the file stays for a later try.
    const auto current = desktop.preferences->desktopProxySnapshot();
    if (!current) return false;
    // When the record has no written values for this desktop, toPutBack returns nothing rather
    // than an empty object.
    auto wanted = record.toPutBack(desktop.key, saved, *current);
    if (!wanted) {
        // Changed by the user since: what it holds is theirs now.
        if (!stillOurs(desktop, record)) return true;
        // Without written values, this desktop's whole saved snapshot goes back, but only while
        // stillOurs says it still holds forwarding's settings.
        wanted = saved;
    }
    // An empty set of keys means nothing of ours is left there, which counts as done with nothing
    // written.
    return wanted->empty() || desktop.preferences->restoreDesktopProxySnapshot(*wanted);
}
}  // namespace

std::vector<std::string> DesktopProxyBackup::restore(platform::INetworkPreferences& preferences,
                                                     const SavedDesktopProxy::Contents& contents,
                                                     const StillOurs& stillOurs) const {
    // A missing snapshot acts as an empty object, so every desktop is skipped.
    const nlohmann::json snapshot = contents.snapshot.value_or(nlohmann::json::object());
    // left starts with no desktops and the full record. Desktops that are put back drop out of the
    // record, and failed ones are copied back into the snapshot.
    SavedDesktopProxy::Contents left{nlohmann::json::object(), contents.record};
    std::vector<std::string> failed;
    for (const auto& desktop : preferences.snapshotDesktops()) {
        auto own = snapshot.is_object() ? snapshot.find(desktop.key) : snapshot.end();
        // A desktop with no saved entry, or a null one, is neither forgotten nor reported as
        // failed.
        if (own == snapshot.end() || own->is_null()) continue;
        if (putBack(desktop, *own, contents.record, stillOurs)) {
            left.record.forget(desktop.key);
        } else {
            failed.push_back(desktop.key);
            (*left.snapshot)[desktop.key] = *own;
        }
    }
    // The writes above take effect only here. If applying fails, nothing is known to have arrived,
    // so the whole file is kept and every desktop is reported as failed.
    if (!preferences.applyChanges()) {
        left = contents;
        for (const auto& desktop : preferences.snapshotDesktops()) failed.push_back(desktop.key);
    }
    if (failed.empty()) {
        forget();
        logger_->logMessage("Restored the desktop's own proxy settings");
        return failed;
    }
    // The desktops put back leave the file: a later try must not touch them again.
    if (left.snapshot && left.snapshot->empty()) left.snapshot.reset();
    (void)save(left);
    logger_->logMessage("Failed to restore the desktop's own proxy settings; they stay saved in " + saved_.path());
    return failed;
}

}  // namespace vlx
