/*
 * Keeps the settings as one JSON object cached in memory and checked against the file's device,
 * inode, size and modification time before each access. Reads take mutex_ and then a shared flock
 * on "<path>.lock". Writes take mutex_ and an exclusive flock, refresh from disk, change a copy
 * and replace the file atomically. Problems are queued while mutex_ is held and passed to the
 * reporter and the save-failure listener by flushReports() after it is released, so those
 * callbacks may call back into the store.
 */
#include "platform/files/JsonFileUserDefaults.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files/AtomicFile.h"
#include "platform/files/CorruptFile.h"
#include "platform/files/FileDescriptor.h"
#include "platform/files/FileLock.h"
#include "platform/files/Folders.h"
#include "platform/files/XdgPaths.h"

namespace vlx::platform {

namespace {

// "/home/u/x.json" gives "/home/u"; a path whose only slash is the first one, such as "/x.json",
// gives "/".
std::string parentOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

JsonFileUserDefaults::JsonFileUserDefaults(std::string path) : path_(std::move(path)) {
    // A write cut short by a kill leaves a full-size copy beside the file; its writer is gone.
    const auto removed = AtomicFile::removeAbandonedAndDescribe(path_);
    // No reporter can have been set yet, so the message waits in pendingReports_ until
    // setReporter() is called.
    if (!removed.empty()) report(removed);
}

std::string JsonFileUserDefaults::standardPath() { return XdgPaths::configHome() + "/vantrel/defaults.json"; }

std::shared_ptr<JsonFileUserDefaults> JsonFileUserDefaults::standard() {
    static std::mutex mutex;
    // There is one store per standard path, kept for the life of the process, so a changed
    // XDG_CONFIG_HOME yields a separate store; the mutex guards the map when first calls come at
    // the same time.
    static std::map<std::string, std::shared_ptr<JsonFileUserDefaults>> stores;
    std::lock_guard lock(mutex);
    auto& store = stores[standardPath()];
    if (!store) store = std::make_shared<JsonFileUserDefaults>(standardPath());
    return store;
}

void JsonFileUserDefaults::setReporter(Reporter reporter) {
    {
        std::lock_guard lock(mutex_);
        reporter_ = std::move(reporter);
    }
    flushReports();
}

void JsonFileUserDefaults::setSaveFailureListener(SaveFailureListener listener) {
    {
        std::lock_guard lock(mutex_);
        saveFailureListener_ = std::move(listener);
    }
    flushReports();
}

void JsonFileUserDefaults::saveFailedLocked(const std::string& message) {
    // The listener is owed a call only on the step from working to failing, so the sequence ok,
    // fail, fail, ok, fail tells it twice.
    if (lastWriteOk_) saveFailureToTell_ = true;
    lastWriteOk_ = false;
    report(message);
}

void JsonFileUserDefaults::report(const std::string& message) {
    // Called with mutex_ held; delivered by flushReports() once it is released.
    pendingReports_.push_back(message);
}

void JsonFileUserDefaults::flushReports() {
    Reporter reporter;
    std::vector<std::string> pending;
    SaveFailureListener listener;
    {
        std::lock_guard lock(mutex_);
        // Without a reporter, the messages stay queued for a later one.
        if (reporter_) {
            reporter = reporter_;
            pending.swap(pendingReports_);
        }
        if (saveFailureListener_ && saveFailureToTell_) {
            listener = saveFailureListener_;
            saveFailureToTell_ = false;
        }
    }
    for (const auto& message : pending) reporter(message);
    // Callbacks run on the calling thread, with mutex_ released, from copies taken under it.
    if (listener) listener(parentOf(path_));
}

void JsonFileUserDefaults::refreshLocked() {
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0) {
        // No file yet: every key reads as absent.
        cache_ = nlohmann::json::object();
        // A reset identity never matches a real file, so the file is read as soon as it appears.
        identity_ = Identity{};
        unreadable_ = false;
        return;
    }
    // The mtime is kept in nanoseconds: 5 s and 20 ns give 5000000020, so two writes of equal size
    // within one second still differ.
    Identity now{st.st_dev, st.st_ino, st.st_size,
                 static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
    // An unreadable file is tried again on every access, since its identity alone cannot show
    // whether it has become readable.
    if (now == identity_ && !unreadable_) return;

    FileDescriptor fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        // This is reported once for each spell of unreadability, not on every access.
        if (!unreadable_) {
            unreadable_ = true;
            report("Settings file " + path_ + " cannot be read (" + std::strerror(errno) +
                   "); using defaults and leaving it untouched");
        }
        cache_ = nlohmann::json::object();
        identity_ = now;
        return;
    }
    std::string text;
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    unreadable_ = false;
    // Parsing without exceptions marks bad text as discarded; valid JSON that is not an object,
    // such as [1,2], is handled the same way.
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        std::error_code ec;
        const std::string aside = CorruptFile::keepAside(path_, ec);
        if (!ec) {
            report("Settings file " + path_ + " was unreadable; kept as " + aside + ", using defaults");
            cache_ = nlohmann::json::object();
            // The file is no longer at path_, so the next stat fails and a later write creates a
            // fresh file.
            identity_ = Identity{};
        } else {
            // Could not move it aside: read it as empty but never write over it.
            unreadable_ = true;
            report("Settings file " + path_ + " is unreadable and could not be kept aside (" + ec.message() +
                   "); using defaults and leaving it untouched");
            cache_ = nlohmann::json::object();
            // Setting unreadable_ makes writeLocked() refuse to save until the file parses or is
            // gone.
            identity_ = now;
        }
        return;
    }
    cache_ = std::move(parsed);
    identity_ = now;
}

bool JsonFileUserDefaults::storeLocked(const nlohmann::json& object, std::string& error) {
    Folders::create(parentOf(path_), 0700);
    // The file is written as two-space indented text with a trailing newline, with owner-only
    // permissions.
    if (auto ec = AtomicFile::write(path_, object.dump(2) + "\n", 0600)) {
        error = ec.message();
        return false;
    }
    return true;
}

nlohmann::json JsonFileUserDefaults::read(const std::string& key) {
    nlohmann::json value;
    {
        std::lock_guard lock(mutex_);
        // The flock is taken after mutex_ and released at the end of this block, before any
        // callbacks run.
        FileLock fileLock(path_ + ".lock", FileLock::Kind::shared);
        fileLock.lock(true);
        refreshLocked();
        auto it = cache_.find(key);
        // A missing key leaves value null, which the typed getters turn into their defaults.
        if (it != cache_.end()) value = *it;
    }
    flushReports();
    return value;
}

void JsonFileUserDefaults::write(const std::string& key, const nlohmann::json* value) {
    writeLocked(key, value);
    flushReports();
}

void JsonFileUserDefaults::writeLocked(const std::string& key, const nlohmann::json* value) {
    std::lock_guard lock(mutex_);
    FileLock fileLock(path_ + ".lock");
    fileLock.lock(true);
    // Rereading under the exclusive lock brings in keys that other processes saved, so replacing
    // the whole file keeps them.
    refreshLocked();
    if (unreadable_) {
        saveFailedLocked("Setting " + key + " not saved: the settings file " + path_ + " is unreadable");
        return;
    }
    // Changes go to a copy, so a failed save leaves cache_ matching the file.
    nlohmann::json next = cache_;
    if (value) {
        next[key] = *value;
    } else {
        next.erase(key);
    }
    std::string error;
    if (!storeLocked(next, error)) {
        saveFailedLocked("Setting " + key + " not saved to " + path_ + ": " + error);
        return;
    }
    lastWriteOk_ = true;
    cache_ = std::move(next);
    // An empty identity matches no file, so the file just written is read and parsed again on the
    // next access.
    identity_ = Identity{};  // re-stat on the next read
}

std::optional<std::string> JsonFileUserDefaults::string(const std::string& key) {
    auto v = read(key);
    if (v.is_string()) return v.get<std::string>();
    // Numbers become text: 42 gives "42" and 1.5 gives "1.5" as the JSON library prints it;
    // booleans, null and containers give nothing.
    if (v.is_number_integer()) return std::to_string(v.get<long long>());
    if (v.is_number_float()) return nlohmann::json(v.get<double>()).dump();
    return std::nullopt;
}

long long JsonFileUserDefaults::integer(const std::string& key) {
    auto v = read(key);
    if (v.is_number_integer()) return v.get<long long>();
    // Floats truncate toward zero, so 2.9 gives 2 and -2.9 gives -2. A string counts only when the
    // whole of it is an integer: "42" gives 42, while "42x" and " 42" give 0.
    if (v.is_number_float()) return static_cast<long long>(v.get<double>());
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    if (v.is_string()) {
        const auto& s = v.get_ref<const std::string&>();
        long long out = 0;
        auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
        if (ec == std::errc() && ptr == s.data() + s.size()) return out;
    }
    return 0;
}

bool JsonFileUserDefaults::boolean(const std::string& key) {
    auto v = read(key);
    if (v.is_boolean()) return v.get<bool>();
    // Any number other than zero is true, 0.5 included; a string counts only in the four spellings
    // below.
    if (v.is_number()) return v.get<double>() != 0;
    if (v.is_string()) {
        const auto& s = v.get_ref<const std::string&>();
        return s == "true" || s == "YES" || s == "yes" || s == "1";
    }
    return false;
}

void JsonFileUserDefaults::setString(const std::string& key, const std::string& value) {
    nlohmann::json v = value;
    write(key, &v);
}

void JsonFileUserDefaults::setInteger(const std::string& key, long long value) {
    nlohmann::json v = value;
    write(key, &v);
}

void JsonFileUserDefaults::setBool(const std::string& key, bool value) {
    nlohmann::json v = value;
    write(key, &v);
}

void JsonFileUserDefaults::remove(const std::string& key) { write(key, nullptr); }

bool JsonFileUserDefaults::synchronize() {
    // Every write already reached the disk; report whether the last one did.
    std::lock_guard lock(mutex_);
    return lastWriteOk_;
}

}  // namespace vlx::platform
