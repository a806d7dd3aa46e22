#include "update/PrivateTempFolder.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "core/Error.h"
#include "platform/XdgPaths.h"

namespace vlx {

PrivateTempFolder::PrivateTempFolder(const std::string& prefix) {
    std::string pattern = platform::XdgPaths::tempDir() + "/" + prefix + "XXXXXX";
    // mkdtemp makes the folder with mode 0700 under a name nobody could have guessed.
    if (!::mkdtemp(pattern.data())) throw VlxException(Error::fromErrno(errno, "Cannot create " + pattern));
    path_ = pattern;
}

PrivateTempFolder::~PrivateTempFolder() {
    if (released_) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

} // namespace vlx
