#include "platform/files/AtomicFile.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>

#include <fcntl.h>
#include <sys/file.h>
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

std::string nameOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

constexpr std::string_view temporaryMark = ".tmp-";
constexpr size_t randomLength = 6;  // mkostemp's XXXXXX

// The writer's process id in name, when name is a temporary file of target's:
// "<target>.tmp-<pid>-XXXXXX".
std::optional<pid_t> writerOf(std::string_view name, const std::string& target) {
    if (!name.starts_with(target)) return std::nullopt;
    name.remove_prefix(target.size());
    if (!name.starts_with(temporaryMark)) return std::nullopt;
    name.remove_prefix(temporaryMark.size());
    if (name.size() < randomLength + 2 || name[name.size() - randomLength - 1] != '-') return std::nullopt;
    const std::string_view digits = name.substr(0, name.size() - randomLength - 1);
    pid_t pid = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (ec != std::errc() || end != digits.data() + digits.size() || pid <= 0) return std::nullopt;
    return pid;
}

bool processLives(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

std::error_code AtomicFile::write(const std::string& path, std::string_view content, mode_t mode) {
    // Beside the target, so the rename stays within one file system; named by its writer
    // and locked while it lives, so that what a killed writer leaves can be told apart.
    std::string temporary = path + std::string(temporaryMark) + std::to_string(::getpid()) + "-XXXXXX";
    FileDescriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd) return errorOf(errno);
    // The lock only marks the writer as alive; where the file system has no locks (a home
    // over NFS without its lock service) the write goes on, and the unlocked file is never
    // taken for abandoned, since removeAbandoned cannot lock it either.
    (void)::flock(fd.get(), LOCK_EX | LOCK_NB);
    int err = writeAll(fd.get(), content);
    if (!err && ::fchmod(fd.get(), mode) != 0) err = errno;
    if (!err && ::fsync(fd.get()) != 0) err = errno;
    // Still open, so still locked, until the name is gone.
    if (!err && ::rename(temporary.c_str(), path.c_str()) != 0) err = errno;
    if (err) {
        ::unlink(temporary.c_str());
        return errorOf(err);
    }
    fd.reset();
    // The new name reaches the disk with the folder. The file is already in place: a folder
    // that cannot be flushed (some file systems refuse) does not undo the replacement.
    FileDescriptor folder(::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder) ::fsync(folder.get());
    return {};
}

std::vector<std::string> AtomicFile::removeAbandoned(const std::string& path) {
    std::vector<std::string> removed;
    const std::string folder = folderOf(path);
    const std::string target = nameOf(path);
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        const auto writer = writerOf(name, target);
        // A process by that number may be the writer (in our view of process ids) still at work.
        if (!writer || processLives(*writer)) continue;
        const std::string full = folder + "/" + name;
        FileDescriptor fd(::open(full.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!fd) continue;
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // Held: a writer we cannot see (another process-id namespace) is at work.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
        if (::unlink(full.c_str()) == 0) removed.push_back(name);
    }
    return removed;
}

std::string AtomicFile::removeAbandonedAndDescribe(const std::string& path) {
    const auto removed = removeAbandoned(path);
    if (removed.empty()) return "";
    std::string names;
    for (const auto& name : removed) names += (names.empty() ? "" : ", ") + name;
    return "Removed unfinished writes of " + path + " left by a process that ended: " + names;
}

}  // namespace vlx::platform
