/*
 * Gives the application a data folder and a cache folder under the XDG locations, and wraps
 * filesystem calls for them. The constructor resolves the data folder once. When no data home is
 * found, the folder stays unset and paths fall back to a temporary location. Failures in the
 * public file methods become VlxException, while the logs and cache helpers swallow them and
 * return the path anyway.
 */
#include "implementations/DefaultFileManager.h"

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include <sys/stat.h>

#include "core/Error.h"
#include "platform/files/XdgPaths.h"
#include "platform/session/XdgWorkspace.h"

namespace vlx {

namespace fs = std::filesystem;

namespace {
// Joins with exactly one slash and drops trailing slashes: ("/a/", "/b/") gives "/a/b", an empty
// name leaves folder unchanged, and an empty folder gives "/name".
std::string join(const std::string& folder, const std::string& name) {
    if (name.empty()) return folder;
    std::string out = folder;
    if (out.empty() || out.back() != '/') out += '/';
    out += name.front() == '/' ? name.substr(1) : name;
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

[[noreturn]] void fail(const std::error_code& ec, const std::string& path) {
    throw VlxException(Error::fromErrorCode(ec, path));
}
}  // namespace

DefaultFileManager::DefaultFileManager(std::shared_ptr<platform::IWorkspace> workspace)
    : workspace_(workspace ? std::move(workspace) : std::make_shared<platform::XdgWorkspace>()) {
    setupAppSupportDirectory();
}

void DefaultFileManager::setupAppSupportDirectory() {
    std::string base = platform::XdgPaths::dataHome();
    if (base.empty()) {
        std::cout << "Failed to get Application Support directory" << std::endl;
        return;
    }
    std::string folder = join(base, appName_);
    std::error_code ec;
    if (!fs::exists(folder, ec)) {
        // create_directories returns false when it made nothing, so the absence of an error also
        // counts as success.
        if (fs::create_directories(folder, ec) || !ec) {
            std::cout << "Created app directory at: " << folder << std::endl;
        } else {
            std::cout << "Failed to create app directory: " << Error::fromErrorCode(ec, folder).fullDescription()
                      << std::endl;
        }
    }
    appSupportDirectory_ = folder;
}

std::string DefaultFileManager::providePath(const std::string& name) {
    if (appSupportDirectory_) return join(*appSupportDirectory_, name);
    // Without a data folder the result is tempDir/vantrel/name, which is not created here.
    return join(join(platform::XdgPaths::tempDir(), appName_), name);
}

bool DefaultFileManager::openInEditor(const std::string& path, FailureReport onFailure) {
    return workspace_->open(path, std::move(onFailure));
}

void DefaultFileManager::ensureDirectoryExists(const std::string& path) {
    std::error_code ec;
    if (fs::exists(path, ec)) return;
    fs::create_directories(path, ec);
    if (ec) fail(ec, path);
}

void DefaultFileManager::deleteFile(const std::string& path) {
    std::error_code ec;
    // symlink_status is used so that a link is still removed when its target is gone.
    if (!fs::exists(fs::symlink_status(path, ec))) return;
    fs::remove_all(path, ec);
    if (ec) fail(ec, path);
}

bool DefaultFileManager::fileExists(const std::string& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

std::string DefaultFileManager::readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // The stream may leave errno unset, so a missing code becomes ENOENT.
    if (!in) throw VlxException(Error::fromErrno(errno ? errno : ENOENT, path));
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void DefaultFileManager::writeFile(const std::string& data, const std::string& path) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw VlxException(Error::fromErrno(errno ? errno : EACCES, path));
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    // Flushing before the check brings out write errors that would otherwise stay in the buffer.
    out.flush();
    if (!out) throw VlxException(Error::fromErrno(errno ? errno : EIO, path));
}

std::vector<std::string> DefaultFileManager::listFiles(const std::string& folder) {
    std::error_code ec;
    std::vector<std::string> names;
    fs::directory_iterator it(folder, ec);
    if (ec) fail(ec, folder);
    // Returns names only, in the order the directory yields them.
    for (const auto& entry : it) names.push_back(entry.path().filename().string());
    return names;
}

std::string DefaultFileManager::getAppSupportDirectory() { return appSupportDirectory_.value_or(""); }

std::string DefaultFileManager::getLogsDirectory() {
    // Falls back to the temporary path without creating it.
    if (!appSupportDirectory_) return providePath("logs");
    std::string logs = join(*appSupportDirectory_, "logs");
    try {
        ensureDirectoryExists(logs);
    } catch (const VlxException&) {
    }
    return logs;
}

std::string DefaultFileManager::getCacheDirectory() {
    std::string cache = join(platform::XdgPaths::cacheHome(), appName_);
    try {
        ensureDirectoryExists(cache);
    } catch (const VlxException&) {
    }
    return cache;
}

void DefaultFileManager::cleanOldFiles(int days) {
    // Calendar days in local time, so a daylight-saving change moves the cut-off by the clock.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm tm{};
    localtime_r(&now.tv_sec, &tm);
    // mktime normalizes the day: day 3 minus 7 becomes day 26 of a 30-day previous month. tm_isdst
    // -1 lets mktime decide daylight saving for that date.
    tm.tm_mday -= days;
    tm.tm_isdst = -1;
    // Converts seconds to nanoseconds and keeps now's fraction, so the cut-off compares directly
    // with st_mtim.
    long long cutoff = static_cast<long long>(std::mktime(&tm)) * 1000000000LL + now.tv_nsec;
    if (appSupportDirectory_) cleanDirectory(join(*appSupportDirectory_, "logs"), cutoff);
    // The cache folder is created when absent; the logs folder is cleaned only when a data folder
    // exists.
    cleanDirectory(getCacheDirectory(), cutoff);
}

void DefaultFileManager::cleanDirectory(const std::string& folder, long long cutoffNs) {
    std::vector<std::string> names;
    try {
        names = listFiles(folder);
    } catch (const VlxException&) {
        return;
    }
    for (const auto& name : names) {
        std::string path = join(folder, name);
        struct stat st {};
        // lstat judges a link by its own time, not its target's. Entries that vanish in between
        // are skipped.
        if (::lstat(path.c_str(), &st) != 0) continue;
        long long modified = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
        if (modified >= cutoffNs) continue;
        std::error_code ec;
        // Whole folders older than the cut-off are removed with their content, and failures are
        // silent.
        fs::remove_all(path, ec);
        if (!ec) std::cout << "Removed old file: " << name << std::endl;
    }
}

}  // namespace vlx
