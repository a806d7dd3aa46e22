/*
 * Copies a tree by recursion. copyEntry examines each path with lstat and recreates links, files
 * and folders, handing regular files to copyFile. Both functions return an errno instead of
 * throwing and set failedPath to where the step failed. copy turns a non-zero result into one
 * exception after removing the destination.
 */
#include "update/TreeCopy.h"

#include <cerrno>
#include <filesystem>
#include <memory>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/Error.h"
#include "platform/files/FileDescriptor.h"

namespace vlx {

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

void TreeCopy::copy(const std::string& from, const std::string& to) {
    std::string failedPath;
    if (const int err = copyEntry(from, to, failedPath)) {
        std::error_code ignored;
        std::filesystem::remove_all(to, ignored);
        throw VlxException(Error::fromErrno(err, "Cannot copy " + from + " to " + to + " (" + failedPath + ")"));
    }
}

int TreeCopy::copyEntry(const std::string& from, const std::string& to, std::string& failedPath) {
    struct stat st {};
    failedPath = from;
    if (::lstat(from.c_str(), &st) != 0) return errno;
    if (S_ISLNK(st.st_mode)) {
        // readlink does not terminate its result, so the target string is built from the returned
        // length.
        std::vector<char> target(static_cast<size_t>(st.st_size) + 1);
        const ssize_t n = ::readlink(from.c_str(), target.data(), target.size());
        if (n < 0) return errno;
        failedPath = to;
        return ::symlink(std::string(target.data(), static_cast<size_t>(n)).c_str(), to.c_str()) == 0 ? 0 : errno;
    }
    if (S_ISREG(st.st_mode)) return copyFile(from, to, st.st_mode & 07777, failedPath);
    // Nothing but files, folders and links belongs in a bundle.
    if (!S_ISDIR(st.st_mode)) return 0;
    failedPath = to;
    // The folder is made writable by its owner so its entries can be created even when the source
    // mode is read-only. The chmod at the end sets the exact mode once they are in: a 0555 source
    // folder is made 0755, filled, then set to 0555.
    if (::mkdir(to.c_str(), (st.st_mode & 07777) | S_IRWXU) != 0) return errno;
    std::unique_ptr<DIR, DirCloser> dir(::opendir(from.c_str()));
    failedPath = from;
    if (!dir) return errno;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (const int err = copyEntry(from + "/" + name, to + "/" + name, failedPath)) return err;
    }
    failedPath = to;
    return ::chmod(to.c_str(), st.st_mode & 07777) == 0 ? 0 : errno;
}

int TreeCopy::copyFile(const std::string& from, const std::string& to, unsigned mode, std::string& failedPath) {
    failedPath = from;
    platform::FileDescriptor in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!in) return errno;
    failedPath = to;
    // O_EXCL makes an existing file at the destination an error, and O_NOFOLLOW refuses a link
    // there, so nothing already present is written through.
    platform::FileDescriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    if (!out) return errno;
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            failedPath = from;
            return errno;
        }
        if (n == 0) break;
        if (const int err = platform::writeAll(out.get(), std::string_view(buffer.data(), static_cast<size_t>(n)))) {
            return err;
        }
    }
    // Some file systems report a full disk only when the file is closed.
    if (::close(out.release()) != 0) return errno;
    // The umask narrowed the mode it was made with.
    return ::chmod(to.c_str(), mode) == 0 ? 0 : errno;
}

}  // namespace vlx
