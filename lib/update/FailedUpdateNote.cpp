#include "update/FailedUpdateNote.h"

#include <charconv>
#include <cstdio>
#include <fstream>
#include <map>

#include "platform/session/InstanceLock.h"

namespace vlx {

std::string FailedUpdateNote::pathFor(const std::string& instanceLockPath) {
    return platform::InstanceLock::besideLock(instanceLockPath, ".update-failed");
}

std::shared_ptr<FailedUpdateNote> FailedUpdateNote::forThisRun(const std::string& path) {
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<FailedUpdateNote>> notes;
    std::lock_guard lock(mutex);
    auto& note = notes[path];
    if (!note) note = std::make_shared<FailedUpdateNote>(path);
    return note;
}

FailedUpdateNote::FailedUpdateNote(std::string path) : path_(std::move(path)) {}

std::optional<std::int64_t> FailedUpdateNote::take() {
    std::lock_guard lock(mutex_);
    if (path_.empty()) return std::nullopt;
    std::ifstream in(path_);
    if (!in) return std::nullopt;
    std::string text;
    std::getline(in, text);
    in.close();
    std::remove(path_.c_str());
    std::int64_t build = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), build);
    // Unreadable, it still says an update failed; no build is refused then.
    refused_ = (ec == std::errc() && end == text.data() + text.size()) ? std::optional<std::int64_t>(build) : std::optional<std::int64_t>(-1);
    return refused_;
}

bool FailedUpdateNote::refuses(std::int64_t build) const {
    std::lock_guard lock(mutex_);
    return refused_ && *refused_ == build;
}

}  // namespace vlx
