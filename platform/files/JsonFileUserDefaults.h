#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <sys/types.h>

#include <nlohmann/json.hpp>

#include "platform/IUserDefaults.h"

namespace vlx::platform {

// The settings store: one JSON object in a file, replaced whole and atomically on every
// write (temporary file, fsync, rename) under a mutex and an flock, so threads and
// processes never see a half-written file or lose each other's keys. A file that
// cannot be parsed is moved aside as "<file>.corrupt-<time>" and reported, never
// overwritten.
class JsonFileUserDefaults : public IUserDefaults {
public:
    using Reporter = std::function<void(const std::string&)>;

    // Removes what writes of an ended process left beside the file (reported).
    explicit JsonFileUserDefaults(std::string path);

    // The store of this user: $XDG_CONFIG_HOME/vantrel/defaults.json (one object per path).
    static std::shared_ptr<JsonFileUserDefaults> standard();
    static std::string standardPath();

    std::optional<std::string> string(const std::string& key) override;
    long long integer(const std::string& key) override;
    bool boolean(const std::string& key) override;
    void setString(const std::string& key, const std::string& value) override;
    void setInteger(const std::string& key, long long value) override;
    void setBool(const std::string& key, bool value) override;
    void remove(const std::string& key) override;
    bool synchronize() override;

    // Receives problems with the file (corrupt, unreadable, not writable). Reports made
    // before a reporter is set are delivered when it is set.
    void setReporter(Reporter reporter);
    // Told once, with the folder, when saving starts to fail, and again only after a save
    // that worked: the user is to learn that changes will not be kept without hearing it
    // at every save. A failure met before a listener is set is told when it is set.
    using SaveFailureListener = std::function<void(const std::string& folder)>;
    void setSaveFailureListener(SaveFailureListener listener);
    const std::string& path() const { return path_; }

private:
    struct Identity {
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = -1;
        long long mtimeNs = -1;
        bool operator==(const Identity&) const = default;
    };

    nlohmann::json read(const std::string& key);
    void write(const std::string& key, const nlohmann::json* value);
    void writeLocked(const std::string& key, const nlohmann::json* value);
    void flushReports();
    // Brings cache_ up to date with the file; the caller holds mutex_ and the file lock.
    void refreshLocked();
    bool storeLocked(const nlohmann::json& object, std::string& error);
    void report(const std::string& message);
    // A save failed; the caller holds mutex_.
    void saveFailedLocked(const std::string& message);

    const std::string path_;
    std::mutex mutex_;
    nlohmann::json cache_ = nlohmann::json::object();
    Identity identity_;
    bool unreadable_ = false;
    bool lastWriteOk_ = true;
    Reporter reporter_;
    SaveFailureListener saveFailureListener_;
    bool saveFailureToTell_ = false;
    std::vector<std::string> pendingReports_;
};

}  // namespace vlx::platform
