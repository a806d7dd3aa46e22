#include "platform/files/AtomicFile.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files/FileDescriptor.h"

namespace vlx::platform {

namespace {

std::error_code errorOf(int err) { return std::error_code(err, std::generic_category()); }

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::error_code AtomicFile::write(const std::string& path, std::string_view content, mode_t mode) {
    // Beside the target, so the rename stays within one file system.
    std::string temporary = path + ".XXXXXX";
    FileDescriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd) return errorOf(errno);
    int err = writeAll(fd.get(), content);
    if (!err && ::fchmod(fd.get(), mode) != 0) err = errno;
    if (!err && ::fsync(fd.get()) != 0) err = errno;
    if (!err && ::close(fd.release()) != 0) err = errno;
    if (!err && ::rename(temporary.c_str(), path.c_str()) != 0) err = errno;
    if (err) {
        fd.reset();
        ::unlink(temporary.c_str());
        return errorOf(err);
    }
    // The new name reaches the disk with the folder. The file is already in place: a folder
    // that cannot be flushed (some file systems refuse) does not undo the replacement.
    FileDescriptor folder(::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder) ::fsync(folder.get());
    return {};
}

}  // namespace vlx::platform
