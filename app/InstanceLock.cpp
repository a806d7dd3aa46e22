/*
 * Keeps one running instance per user with a lock file that holds a process id. lockFolder picks a
 * folder only this user owns, and defaultPath names the file inside it.
 * checkAndRegisterAsFirstInstance reads any existing file, leaves it alone when it names another
 * live process, and otherwise replaces it through writeOwnPid. held_, set only by a successful
 * write, is what lets release remove the file.
 */
#include "app/InstanceLock.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/TrimWhitespace.h"
#include "platform/FileDescriptor.h"
#include "platform/XdgPaths.h"

namespace vlx {

namespace {

// lstat does not follow a symlink, so a link fails S_ISDIR; the folder must be the user's own with
// no group or other permission bits.
bool isPrivateFolder(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 0077) == 0;
}

// Ownership alone, whatever the mode: lockFolder chmods such a folder but never one that belongs
// to someone else.
bool isOwnFolder(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
}

} // namespace

// The runtime folder's mode is not checked. In the fallback, uid 1000 gives "<tmp>/vantrel-1000",
// and an existing folder (EEXIST) is accepted only if the checks below pass.
std::string InstanceLock::lockFolder() {
    std::string runtime = platform::XdgPaths::runtimeDir();
    if (!runtime.empty() && isOwnFolder(runtime)) return runtime;
    std::string folder = platform::XdgPaths::tempDir() + "/vantrel-" + std::to_string(::getuid());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return "";
    // A folder someone else made or can write is not ours to trust.
    if (isOwnFolder(folder) && !isPrivateFolder(folder)) ::chmod(folder.c_str(), 0700);
    // A failed chmod or another owner's folder ends here as "".
    return isPrivateFolder(folder) ? folder : "";
}

std::string InstanceLock::defaultPath(const std::string& bundleIdentifier) {
    std::string folder = lockFolder();
    if (folder.empty()) return "";
    return folder + "/" + (bundleIdentifier.empty() ? std::string("com.vantrel") : bundleIdentifier) + ".lock";
}

// " +1234\n" trims to "+1234"; the '+' is skipped and 1234 is read. "12a" fails because end stops
// short, "0" and "-5" fail the range check, and "3000000000" is above INT_MAX.
std::optional<int> InstanceLock::parsePid(const std::string& text) {
    std::string number = trimWhitespace(text);
    if (number.empty()) return std::nullopt;
    const char* first = number.data();
    if (*first == '+') ++first;  // a sign is part of a decimal number
    long long value = 0;
    auto [end, ec] = std::from_chars(first, number.data() + number.size(), value);
    if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
    if (value <= 0 || value > INT_MAX) return std::nullopt;
    return static_cast<int>(value);
}

InstanceLock::InstanceLock(std::string path) : path_(std::move(path)) {}

// An empty path means no safe folder was found, so the lock is never held. An unreadable file
// gives no pid, and kill(pid, 0) succeeds only for a process that exists and may be signalled;
// either way the lock counts as stale.
bool InstanceLock::checkAndRegisterAsFirstInstance() {
    if (path_.empty()) return false;
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0) {
        std::ifstream in(path_);
        std::stringstream text;
        if (in) text << in.rdbuf();
        auto pid = parsePid(in ? text.str() : std::string());
        if (pid && *pid != ::getpid() && ::kill(*pid, 0) == 0) return false;
        ::unlink(path_.c_str());  // stale; a failure shows up when writing
    }
    held_ = writeOwnPid();
    return held_;
}

// mkstemp fills in the XXXXXX of temp in place. link fails when path_ already exists, so a racing
// instance gets false. fsync runs before the link, and the descriptor is closed first.
bool InstanceLock::writeOwnPid() {
    // Written in full to a private temporary file, then linked into place: the lock never
    // appears half written, and of two instances starting together only one wins.
    std::string temp = path_ + ".XXXXXX";
    platform::FileDescriptor fd(::mkstemp(temp.data()));
    if (!fd) return false;
    const std::string pid = std::to_string(::getpid());
    bool written = ::write(fd.get(), pid.data(), pid.size()) == static_cast<ssize_t>(pid.size()) && ::fsync(fd.get()) == 0;
    fd.reset();
    bool linked = written && ::link(temp.c_str(), path_.c_str()) == 0;
    ::unlink(temp.c_str());
    return linked;
}

// held_ is cleared first, so a second call does nothing.
void InstanceLock::release() {
    if (!held_) return;
    held_ = false;
    ::unlink(path_.c_str());
}

} // namespace vlx
