#pragma once

#include <optional>
#include <string>

namespace vlx {

// The single-instance lock: a file holding the running instance's process id, in a
// folder only this user can write ($XDG_RUNTIME_DIR, else a 0700 folder of the user's
// in the temporary folder), so another user can neither block nor fake it.
class InstanceLock {
public:
    // "<bundle identifier>.lock" in lockFolder(); "com.vantrel.lock" without an identifier.
    static std::string defaultPath(const std::string& bundleIdentifier);
    // $XDG_RUNTIME_DIR, else "<tmp>/vantrel-<uid>" made 0700; "" when neither is safe.
    static std::string lockFolder();
    // The process id in a lock file's text, when it names a process that may be running:
    // a positive 32-bit decimal number after trimming. Zero and negative ids, which kill()
    // reads as process groups, are stale.
    static std::optional<int> parsePid(const std::string& text);

    explicit InstanceLock(std::string path);

    // True when this process now holds the lock. A lock naming a live process other than
    // this one is left alone; any other lock is stale and replaced.
    bool checkAndRegisterAsFirstInstance();
    // Removes the lock file when this process wrote it.
    void release();
    const std::string& path() const { return path_; }
    bool isHeld() const { return held_; }

private:
    bool writeOwnPid();

    std::string path_;
    bool held_ = false;
};

} // namespace vlx
