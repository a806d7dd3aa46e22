#include "update/PrivateTempFolder.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>

#include "core/Error.h"
#include "platform/files/XdgPaths.h"

namespace vlx {

namespace {

// The folders held right now, by path.
struct HeldFolders {
    std::mutex mutex;
    std::set<std::string> paths;
};

HeldFolders& held() {
    // Never destroyed: a worker may still hold a folder while static objects go away at exit.
    static HeldFolders* folders = std::make_unique<HeldFolders>().release();
    return *folders;
}

void forget(const std::string& path) {
    std::lock_guard lock(held().mutex);
    held().paths.erase(path);
}

}  // namespace

PrivateTempFolder::PrivateTempFolder(const std::string& prefix) {
    std::string pattern = platform::XdgPaths::tempDir() + "/" + prefix + "XXXXXX";
    // mkdtemp makes the folder with mode 0700 under a name nobody could have guessed.
    if (!::mkdtemp(pattern.data())) throw VlxException(Error::fromErrno(errno, "Cannot create " + pattern));
    path_ = pattern;
    std::lock_guard lock(held().mutex);
    held().paths.insert(path_);
}

PrivateTempFolder::~PrivateTempFolder() {
    if (released_) return;
    forget(path_);
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void PrivateTempFolder::release() {
    released_ = true;
    forget(path_);
}

bool PrivateTempFolder::isHeld(const std::string& path) {
    std::lock_guard lock(held().mutex);
    return held().paths.count(path) != 0;
}

void PrivateTempFolder::removeAllHeld() {
    std::set<std::string> paths;
    {
        std::lock_guard lock(held().mutex);
        paths.swap(held().paths);
    }
    for (const auto& path : paths) {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
}

}  // namespace vlx
