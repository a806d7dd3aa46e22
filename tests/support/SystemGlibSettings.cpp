/*
 * Overlays /etc in a mount namespace of its own, with an upper layer on a private tmpfs that holds
 * the defaults and locks files the test wrote. The constructor stops at the first step that fails,
 * which leaves reason_ set and available() false. The destructor detaches only the mounts that
 * succeeded: the overlay first, then the tmpfs under it.
 */
#include "support/SystemGlibSettings.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <sys/mount.h>

#include "support/MountNamespace.h"
#include "support/TempEnv.h"

namespace vlx::test {

namespace {
// Reads errno at once, so it must be called right after the call that failed.
std::string failure(const char* step) { return std::string(step) + ": " + std::strerror(errno); }
}  // namespace

SystemGlibSettings::SystemGlibSettings(const std::string& scratch, const std::string& defaults,
                                       const std::string& locks)
    : scratch_(scratch) {
    if (!enterOwnMountNamespace(reason_)) return;
    // An overlay's upper folder may not live on an overlay: a tmpfs of its own holds it.
    std::filesystem::create_directories(scratch_);
    if (::mount("tmpfs", scratch_.c_str(), "tmpfs", 0, "mode=0755") != 0) {
        reason_ = failure("mounting a tmpfs");
        return;
    }
    scratchMounted_ = true;
    writeFile(scratch_ + "/upper/glib-2.0/settings/defaults", defaults);
    writeFile(scratch_ + "/upper/glib-2.0/settings/locks", locks);
    std::filesystem::create_directories(scratch_ + "/work");
    // The machine's /etc is the read-only lower layer, and the upper layer's glib-2.0 files show
    // through over it. workdir is overlayfs's required scratch folder on the same tmpfs.
    const std::string options = "lowerdir=/etc,upperdir=" + scratch_ + "/upper,workdir=" + scratch_ + "/work";
    if (::mount("overlay", "/etc", "overlay", 0, options.c_str()) != 0) {
        reason_ = failure("overlaying /etc");
        return;
    }
    mounted_ = true;
}

SystemGlibSettings::~SystemGlibSettings() {
    if (mounted_) ::umount2("/etc", MNT_DETACH);
    if (scratchMounted_) ::umount2(scratch_.c_str(), MNT_DETACH);
}

}  // namespace vlx::test
