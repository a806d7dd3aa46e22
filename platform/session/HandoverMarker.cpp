/*
 * Passes a one-line file from a process about to be replaced to the next first instance. ask
 * writes a process id. recordConnectedIfAsked swaps a matching id for the word "connected".
 * takeConnected reads the file and then removes it. Every read looks only at the first line of at
 * most 64 bytes.
 */
#include "platform/session/HandoverMarker.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/files/AtomicFile.h"
#include "platform/files/FileDescriptor.h"
#include "platform/session/InstanceLock.h"

namespace vlx::platform {

namespace {
// Compared with the whole first line, so the stored text carries one trailing newline and nothing
// else.
constexpr const char* connectedWord = "connected";

// The first line, without its end.
std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }
}  // namespace

std::string HandoverMarker::pathBesideLock(const std::string& lockPath) {
    return InstanceLock::besideLock(lockPath, ".handover");
}

HandoverMarker::HandoverMarker(std::string path) : path_(std::move(path)) {}

std::string HandoverMarker::read() const {
    if (path_.empty()) return "";
    // A link put in its place is not followed; a few bytes say all there is to say.
    FileDescriptor fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) return "";
    char buffer[64];
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    return n > 0 ? firstLine(std::string(buffer, static_cast<size_t>(n))) : std::string();
}

bool HandoverMarker::ask(pid_t who) const {
    if (path_.empty()) return false;
    return !AtomicFile::write(path_, std::to_string(who) + "\n", 0600);
}

bool HandoverMarker::recordConnectedIfAsked(pid_t self) const {
    // The whole line must match: "4242\n" matches only self 4242, and an id asked of any other
    // process leaves the file as it was.
    if (read() != std::to_string(self)) return false;
    return !AtomicFile::write(path_, std::string(connectedWord) + "\n", 0600);
}

bool HandoverMarker::takeConnected() const {
    const bool connected = read() == connectedWord;
    // Removed whatever it held, so a stale id or word is never read by a later start.
    if (!path_.empty()) ::unlink(path_.c_str());
    return connected;
}

}  // namespace vlx::platform
