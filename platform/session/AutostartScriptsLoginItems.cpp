/*
 * Keeps one symlink named linkName in the autostart-scripts folder. add creates the folder and
 * replaces the link through a temporary name and a rename. remove scans the folder, resolves each
 * symlink and unlinks the first in sorted path order whose canonical target equals the program's.
 */
#include "platform/session/AutostartScriptsLoginItems.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <vector>

#include <unistd.h>

#include "platform/files/XdgPaths.h"

namespace vlx::platform {

namespace fs = std::filesystem;

AutostartScriptsLoginItems::AutostartScriptsLoginItems(std::string folder) : folder_(std::move(folder)) {}

// Worked out on every call, so an empty folder_ follows the current config home.
std::string AutostartScriptsLoginItems::folder() const {
    return folder_.empty() ? XdgPaths::configHome() + "/autostart-scripts" : folder_;
}

std::error_code AutostartScriptsLoginItems::add(const std::string& program) {
    // Only absolute paths: a relative target would be resolved against the autostart folder
    // instead.
    if (program.empty() || program[0] != '/') return std::make_error_code(std::errc::invalid_argument);
    std::error_code ec;
    fs::create_directories(folder(), ec);
    if (ec) return ec;
    // Made under a temporary name and renamed over the old link in one step.
    const std::string link = folder() + "/" + linkName;
    // The pid suffix keeps two processes apart; the unlink clears a leftover temp from an earlier
    // run with the same pid.
    const std::string temp = link + ".new-" + std::to_string(::getpid());
    ::unlink(temp.c_str());
    if (::symlink(program.c_str(), temp.c_str()) != 0) return std::error_code(errno, std::generic_category());
    // rename replaces any existing link in one step; if it fails, the temp is removed and the old
    // link stays.
    if (::rename(temp.c_str(), link.c_str()) != 0) {
        ec = std::error_code(errno, std::generic_category());
        ::unlink(temp.c_str());
    }
    return ec;
}

std::error_code AutostartScriptsLoginItems::remove(const std::string& program) {
    std::error_code ec;
    std::vector<fs::path> items;
    // An error while listing, including a missing folder, ends the loop and is returned.
    for (fs::directory_iterator it(folder(), ec), end; !ec && it != end; it.increment(ec)) {
        items.push_back(it->path());
    }
    if (ec) return ec;
    std::sort(items.begin(), items.end());
    // If the program's path cannot be canonicalised, it is compared as written.
    fs::path wanted = fs::weakly_canonical(program, ec);
    if (ec) wanted = program;
    for (const auto& item : items) {
        std::error_code resolveEc;
        if (!fs::is_symlink(fs::symlink_status(item, resolveEc))) continue;
        fs::path target = fs::read_symlink(item, resolveEc);
        if (resolveEc) continue;
        // A relative target is resolved against the link's own folder, as the kernel does.
        if (target.is_relative()) target = item.parent_path() / target;
        // Links whose target cannot be read or resolved are skipped; if none matches,
        // no_such_file_or_directory is returned.
        if (fs::weakly_canonical(target, resolveEc) != wanted || resolveEc) continue;
        if (::unlink(item.c_str()) != 0) return std::error_code(errno, std::generic_category());
        return {};
    }
    return std::make_error_code(std::errc::no_such_file_or_directory);
}

}  // namespace vlx::platform
