#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vlx {

// The note the updater script leaves beside the instance lock when a new build did not
// start and the previous one was put back: the refused build's number. Read once at start;
// the build it named is not installed again while this process runs.
class FailedUpdateNote {
public:
    // The note's place for an instance lock file: "<lock without .lock>.update-failed";
    // "" without a lock.
    static std::string pathFor(const std::string& instanceLockPath);
    // One note per path for the whole process, so every check of this run sees it.
    static std::shared_ptr<FailedUpdateNote> forThisRun(const std::string& path);

    explicit FailedUpdateNote(std::string path);

    // Reads and removes the note; the build it names, when there was one, so each note is
    // reported once.
    std::optional<std::int64_t> take();
    // True for the build a note named.
    bool refuses(std::int64_t build) const;

    const std::string& path() const { return path_; }

private:
    const std::string path_;
    mutable std::mutex mutex_;
    std::optional<std::int64_t> refused_;
};

}  // namespace vlx
