/*
 * Opens paths and links through xdg-open, and reveals files through the file manager's bus
 * interface via gdbus. Both go through one IProcessRunner, a PosixProcessRunner when none is
 * given. open reports a failure through its callback, at once when the launch fails or later from
 * the watched process's result. revealInFileManager falls back to opening the containing folder
 * when the bus call does not succeed.
 */
#include "platform/session/XdgWorkspace.h"

#include <cctype>
#include <chrono>
#include <iostream>

#include "platform/process/PosixProcessRunner.h"

namespace vlx::platform {

namespace {
// Percent-encodes every byte outside letters, digits and "/-_.~" as two upper-case hex digits: a
// space becomes "%20", and each byte of a multi-byte UTF-8 character is encoded on its own.
std::string fileUri(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string uri = "file://";
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            // High nibble then low nibble: byte 0x2F would give '2' then 'F'.
            uri += hex[c >> 4];
            uri += hex[c & 15];
        }
    }
    return uri;
}
}  // namespace

XdgWorkspace::XdgWorkspace(std::shared_ptr<IProcessRunner> runner)
    : runner_(runner ? std::move(runner) : std::make_shared<PosixProcessRunner>()) {}

bool XdgWorkspace::open(const std::string& pathOrUrl, FailureReport onFailure) {
    if (!onFailure) onFailure = [](const std::string& why) { std::cerr << "vantrel: " << why << std::endl; };
    const std::string what = "Opening " + pathOrUrl + " failed: ";
    std::string error;
    const int pid = runner_->launchWatched(
        "xdg-open", {pathOrUrl},
        [what, onFailure](const IProcessRunner::Result& result) {
            if (!result.error.empty()) {
                onFailure(what + result.error);
            } else if (result.exitCode != 0) {
                onFailure(what + "xdg-open ended with exit status " + std::to_string(result.exitCode));
            }
        },
        &error);
    // A negative id means no process was started, and the reason is in error.
    if (pid < 0) onFailure(what + error);
    return pid >= 0;
}

bool XdgWorkspace::revealInFileManager(const std::string& path) {
    // gdbus keeps its own time-out; this limit holds should gdbus itself hang before it
    // asks (a bus that does not answer), with room for it to start and give its answer.
    const auto limit = std::chrono::seconds(revealTimeoutSeconds + 3);
    auto result = runner_->run(
        "/usr/bin/gdbus", {"call", "--session", "--timeout", std::to_string(revealTimeoutSeconds), "--dest",
                           "org.freedesktop.FileManager1", "--object-path", "/org/freedesktop/FileManager1", "--method",
                           "org.freedesktop.FileManager1.ShowItems", "['" + fileUri(path) + "']", ""},
        limit);
    // Both a failure to start gdbus and a non-zero exit lead to the fallback.
    if (result.started && result.exitCode == 0) return true;
    auto slash = path.rfind('/');
    // "/home/u/a.txt" opens "/home/u"; "/a.txt" and a path without a slash open "/".
    return open(slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash));
}

}  // namespace vlx::platform
