#pragma once

#include <string>

namespace vlx::test {

// The system's GSettings defaults and locks of GIO's key-file backend
// (/etc/glib-2.0/settings/defaults and locks) as a test writes them, seen by the calling
// thread only: /etc is overlaid in a mount namespace of that thread's own, the machine's
// /etc untouched. Needs the right to mount; without it available() is false.
class SystemGlibSettings {
public:
    // scratch: an empty folder of the test's, for the overlay's own files.
    SystemGlibSettings(const std::string& scratch, const std::string& defaults, const std::string& locks);
    ~SystemGlibSettings();
    SystemGlibSettings(const SystemGlibSettings&) = delete;
    SystemGlibSettings& operator=(const SystemGlibSettings&) = delete;

    bool available() const { return mounted_; }
    const std::string& reason() const { return reason_; }

private:
    std::string scratch_;
    bool scratchMounted_ = false;
    bool mounted_ = false;
    std::string reason_;
};

}  // namespace vlx::test
