#include "update/FailedUpdateNote.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string_view>
#include <utility>

#include "platform/files/AtomicFile.h"
#include "platform/files/XdgPaths.h"
#include "platform/session/InstanceLock.h"

namespace vlx {

namespace {

using Cause = FailedUpdateNote::Cause;

// The note's words for each cause.
constexpr std::array<std::pair<Cause, std::string_view>, 3> kCauseWords = {{
    {Cause::notStarted, "not-started"},
    {Cause::crashed, "crashed"},
    {Cause::frozen, "frozen"},
}};

std::string_view wordFor(Cause cause) {
    for (const auto& [known, word] : kCauseWords) {
        if (known == cause) return word;
    }
    return kCauseWords[0].second;
}

// A word no script writes is read as an older script's note: the build did not start.
Cause causeFor(std::string_view word) {
    for (const auto& [cause, known] : kCauseWords) {
        if (known == word) return cause;
    }
    return Cause::notStarted;
}

struct NoteFile {
    bool present = false;
    // The first line as a build number; nothing when missing or not a number.
    std::optional<std::int64_t> build;
    Cause cause = Cause::notStarted;
};

NoteFile readNote(const std::string& path) {
    NoteFile note;
    std::ifstream in(path);
    note.present = static_cast<bool>(in);
    if (!in) return note;
    std::string text;
    std::getline(in, text);
    std::int64_t build = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), build);
    if (ec == std::errc() && end == text.data() + text.size()) note.build = build;
    if (std::getline(in, text)) note.cause = causeFor(text);
    return note;
}

}  // namespace

std::string FailedUpdateNote::pathFor(const std::string& instanceLockPath) {
    return platform::InstanceLock::besideLock(instanceLockPath, ".update-failed");
}

std::string FailedUpdateNote::refusalPath() { return platform::XdgPaths::dataHome() + "/vantrel/refused-update"; }

std::shared_ptr<FailedUpdateNote> FailedUpdateNote::forThisRun(const std::string& path) {
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<FailedUpdateNote>> notes;
    std::lock_guard lock(mutex);
    auto& note = notes[path];
    if (!note) note = std::make_shared<FailedUpdateNote>(path, refusalPath());
    return note;
}

FailedUpdateNote::FailedUpdateNote(std::string path, std::string refusalPath)
    : path_(std::move(path)), refusalPath_(std::move(refusalPath)) {}

void FailedUpdateNote::loadRefusal() {
    if (loaded_) return;
    loaded_ = true;
    if (refusalPath_.empty() || refused_) return;
    const NoteFile kept = readNote(refusalPath_);
    if (kept.build) refused_ = TakenBack{*kept.build, kept.cause};
}

std::optional<FailedUpdateNote::TakenBack> FailedUpdateNote::take() {
    std::lock_guard lock(mutex_);
    if (path_.empty()) return std::nullopt;
    const NoteFile note = readNote(path_);
    if (!note.present) return std::nullopt;
    std::remove(path_.c_str());
    // Unreadable, it still says an update failed; no build is refused then.
    if (!note.build) return TakenBack{-1, note.cause};
    refused_ = TakenBack{*note.build, note.cause};
    loaded_ = true;
    if (!refusalPath_.empty()) {
        std::error_code ignored;
        std::filesystem::create_directories(std::filesystem::path(refusalPath_).parent_path(), ignored);
        // Kept for this run in any case; a later run may offer it again when this fails.
        (void)platform::AtomicFile::write(
            refusalPath_, std::to_string(*note.build) + "\n" + std::string(wordFor(note.cause)) + "\n", 0600);
    }
    return refused_;
}

std::optional<FailedUpdateNote::Cause> FailedUpdateNote::refuses(std::int64_t build) {
    std::lock_guard lock(mutex_);
    loadRefusal();
    if (!refused_ || build < refused_->build) return std::nullopt;
    if (build == refused_->build) return refused_->cause;
    // A higher build is offered: the one refused is behind it for good.
    refused_.reset();
    if (!refusalPath_.empty()) std::remove(refusalPath_.c_str());
    return std::nullopt;
}

}  // namespace vlx
