#include "update/FailedUpdateNote.h"

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include "platform/files/AtomicFile.h"
#include "platform/files/XdgPaths.h"
#include "platform/session/InstanceLock.h"

namespace vlx {

namespace {

// The first line of a file as a build number; nothing when missing or not a number.
std::optional<std::int64_t> readBuild(const std::string& path, bool* present = nullptr) {
    std::ifstream in(path);
    if (present) *present = static_cast<bool>(in);
    if (!in) return std::nullopt;
    std::string text;
    std::getline(in, text);
    std::int64_t build = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), build);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return build;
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
    if (!refusalPath_.empty() && !refused_) refused_ = readBuild(refusalPath_);
}

std::optional<std::int64_t> FailedUpdateNote::take() {
    std::lock_guard lock(mutex_);
    if (path_.empty()) return std::nullopt;
    bool present = false;
    const auto build = readBuild(path_, &present);
    if (!present) return std::nullopt;
    std::remove(path_.c_str());
    // Unreadable, it still says an update failed; no build is refused then.
    if (!build) return std::int64_t{-1};
    refused_ = build;
    loaded_ = true;
    if (!refusalPath_.empty()) {
        std::error_code ignored;
        std::filesystem::create_directories(std::filesystem::path(refusalPath_).parent_path(), ignored);
        // Kept for this run in any case; a later run may offer it again when this fails.
        (void)platform::AtomicFile::write(refusalPath_, std::to_string(*build) + "\n", 0600);
    }
    return build;
}

bool FailedUpdateNote::refuses(std::int64_t build) {
    std::lock_guard lock(mutex_);
    loadRefusal();
    if (!refused_ || build < *refused_) return false;
    if (build == *refused_) return true;
    // A higher build is offered: the one refused is behind it for good.
    refused_.reset();
    if (!refusalPath_.empty()) std::remove(refusalPath_.c_str());
    return false;
}

}  // namespace vlx
