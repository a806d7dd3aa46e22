#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vlx {

// The note the updater script (or the launcher) leaves beside the instance lock when a
// new build did not prove itself and the previous one was put back: the refused build's
// number, and on a second line why ("not-started", "crashed" or "frozen"; a note without
// it, from an older script, means "not-started"). Read once at start and kept as a
// refusal in the data folder, in the same form, so that build, and only that one, is not
// installed again, in this run or a later one, until a higher build is offered.
class FailedUpdateNote {
public:
    // Why a new build was taken back.
    enum class Cause {
        notStarted,  // it did not finish starting
        crashed,     // it started, then crashed within its first minute
        frozen,      // it started, then stopped answering within its first minute
    };
    // A build taken back, and why.
    struct TakenBack {
        std::int64_t build = -1;  // -1 when the note does not say which
        Cause cause = Cause::notStarted;
        bool operator==(const TakenBack&) const = default;
    };

    // The note's place for an instance lock file: "<lock without .lock>.update-failed";
    // "" without a lock.
    static std::string pathFor(const std::string& instanceLockPath);
    // Where the refusal outlives the run (the lock's folder is emptied at logout):
    // "<XDG data home>/vantrel/refused-update".
    static std::string refusalPath();
    // One note per path for the whole process, so every check of this run sees it.
    static std::shared_ptr<FailedUpdateNote> forThisRun(const std::string& path);

    FailedUpdateNote(std::string path, std::string refusalPath);

    // Reads and removes the note, and keeps its build as refused; the build it names, when
    // there was one, and why, so each note is reported once.
    std::optional<TakenBack> take();
    // For the build refused, why it was taken back. A higher one ends the refusal; a lower
    // one is not it.
    std::optional<Cause> refuses(std::int64_t build);

    const std::string& path() const { return path_; }

private:
    // The refusal kept from an earlier run, once.
    void loadRefusal();

    const std::string path_;
    const std::string refusalPath_;
    mutable std::mutex mutex_;
    bool loaded_ = false;
    std::optional<TakenBack> refused_;
};

}  // namespace vlx
