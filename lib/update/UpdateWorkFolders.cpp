#include "update/UpdateWorkFolders.h"

#include <filesystem>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files/FileDescriptor.h"
#include "update/PrivateTempFolder.h"
#include "update/UpdatePaths.h"
#include "update/UpdateTrial.h"

namespace vlx {

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

bool isLeftBundleName(std::string_view name) {
    if (!name.ends_with(".app")) return false;
    return name.starts_with(UpdatePaths::stagedBundlePrefix) || name.starts_with(UpdatePaths::oldBundlePrefix);
}

bool isAsciiAlphanumeric(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

bool UpdateWorkFolders::isWorkFolderName(std::string_view name) {
    if (!name.starts_with(prefix)) return false;
    name.remove_prefix(prefix.size());
    if (name.size() != 6) return false;
    for (char c : name) {
        if (!isAsciiAlphanumeric(c)) return false;
    }
    return true;
}

std::size_t UpdateWorkFolders::removeStale(const std::string& tempDir) {
    std::unique_ptr<DIR, DirCloser> dir(::opendir(tempDir.c_str()));
    if (!dir) return 0;
    std::size_t removed = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        if (!isWorkFolderName(entry->d_name)) continue;
        const std::string path = tempDir + "/" + entry->d_name;
        struct stat st {};
        // lstat: a link of that name is someone else's doing and is left alone.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        if (st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0700) continue;
        if (PrivateTempFolder::isHeld(path)) continue;
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
        if (!ec) ++removed;
    }
    return removed;
}

std::size_t UpdateWorkFolders::removeStaleBundles(const std::string& bundlePath) {
    if (bundlePath.empty()) return 0;
    const std::string folder = UpdatePaths::parentFolder(bundlePath);
    // A trial whose script is gone still names the previous build among them: the launcher
    // settles it first. A live script holds the trial, and the bundles it needs, locked.
    if (UpdateTrial::inspect(bundlePath) == UpdateTrial::State::unheld) return 0;
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    if (!dir) return 0;
    std::size_t removed = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        if (!isLeftBundleName(entry->d_name)) continue;
        const std::string path = folder + "/" + entry->d_name;
        platform::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (!fd || ::fstat(fd.get(), &st) != 0 || st.st_uid != ::geteuid()) continue;
        // The updater script holds an flock on each bundle it still needs; held while
        // removing, so a script starting meanwhile finds it taken.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
        if (!ec) ++removed;
    }
    return removed;
}

}  // namespace vlx
