/*
 * Writes timestamped entries to one log file and reads its tail back for display. Each append
 * sanitises the text, then opens, writes and closes the file under writeMutex_. The same mutex
 * guards the flag that keeps write failures to one standard-error line until a write succeeds.
 * After a successful append the interceptor runs outside any lock. loadLogFile reads at most
 * maxTailBytes from the end and returns lines newest first. readFailure keeps a repeated read
 * failure from being logged more than once until a read succeeds.
 */
#include "core/FileLogger.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/Utf8.h"
#include "platform/files/FileDescriptor.h"
#include "platform/files/FileStatus.h"
#include "platform/files/Folders.h"

namespace vlx {

using platform::FileDescriptor;

namespace {

// Width in bytes of a line-break character at text[i], or 0.
size_t lineBreakAt(std::string_view text, size_t i) {
    // Recognises LF, VT, FF and CR as single bytes, and NEL (C2 85), LS (E2 80 A8) and PS (E2 80
    // A9) as UTF-8 sequences, which are the same characters that logValue::oneLine escapes.
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n' || c == '\v' || c == '\f' || c == '\r') return 1;
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) return 2;
    if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80) {
        unsigned char d = static_cast<unsigned char>(text[i + 2]);
        if (d == 0xA8 || d == 0xA9) return 3;
    }
    return 0;
}

// There is always at least one piece. CR and LF each count as a break, so "a\r\nb" gives "a", ""
// and "b", and a trailing break leaves an empty last piece.
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> pieces;
    size_t start = 0;
    for (size_t i = 0; i < text.size();) {
        if (size_t w = lineBreakAt(text, i)) {
            pieces.push_back(text.substr(start, i - start));
            i += w;
            start = i;
        } else {
            ++i;
        }
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

bool readAt(int fd, off_t offset, size_t length, std::string& out) {
    out.resize(length);
    size_t done = 0;
    while (done < length) {
        // pread may return fewer bytes than asked, so the loop continues from where it stopped.
        // EINTR is retried; an error, or 0 at end of file, returns false.
        ssize_t n = ::pread(fd, out.data() + done, length - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// text cut to maxEntryBytes at a character boundary, its whole length noted after the cut.
std::string bounded(std::string_view text) {
    if (text.size() <= FileLogger::maxEntryBytes) return std::string(text);
    // For a 10000-byte text the cut starts at byte 8192 and steps back past continuation bytes
    // (10xxxxxx) to a lead byte, so no character is split.
    size_t end = FileLogger::maxEntryBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end)) + "\u2026 [cut, " + std::to_string(text.size()) + " bytes in all]";
}

}  // namespace

FileLogger::FileLogger(std::shared_ptr<IFileManager> fileManager)
    : fileManager_(std::move(fileManager)), logFilePath_(fileManager_->providePath("logs/vantrel.log")) {
    ::tzset();
    // The constructor calls tzset, since POSIX does not require localtime_r to read the time zone
    // itself.
    auto slash = logFilePath_.rfind('/');
    std::string folder = slash == std::string::npos ? "." : logFilePath_.substr(0, slash);
    // When the folder cannot be created the failure is told, which also sets writeFailureTold_.
    // Later appends then fail without a new line, because appends never create the file.
    if (auto ec = platform::Folders::create(folder, 0755)) {
        tellWriteFailure("Failed to setup log file", folder + ": " + std::strerror(ec.value()));
        return;
    }
    if (!platform::FileStatus::exists(logFilePath_)) {
        // The descriptor is opened only to create an empty file at start, so that later appends,
        // which never use O_CREAT, can open it.
        FileDescriptor fd(::open(logFilePath_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    }
}

std::string FileLogger::formatTimestamp() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &tm);
    // Whole hours only, truncated toward zero: +5:30 shows as GMT+5, -3:30 as GMT-3.
    long hours = tm.tm_gmtoff / 3600;
    char stamp[64];
    // %ld prints the minus sign itself; "+" is added for zero and above, so a gmtoff of 0 gives
    // "GMT+0" and -18000 gives "GMT-5".
    std::snprintf(stamp, sizeof stamp, "%s GMT%s%ld", date, hours >= 0 ? "+" : "", hours);
    return stamp;
}

bool FileLogger::appendToFile(const std::string& content, std::string& errorOut) {
    // Sanitising and adding the newline happen before the lock, so the locked part is only the
    // open and the write.
    std::string entry = utf8::sanitize(content);
    entry += '\n';
    std::lock_guard lock(writeMutex_);
    // Never O_CREAT: a log deleted while running stays deleted until the next start.
    FileDescriptor fd(::open(logFilePath_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    if (!fd) {
        errorOut = logFilePath_ + ": " + std::strerror(errno);
        return false;
    }
    // writeAll returns an errno value, or 0 when every byte was written.
    if (int err = platform::writeAll(fd.get(), entry)) {
        errorOut = logFilePath_ + ": " + std::strerror(err);
        return false;
    }
    // A success clears the flag, so the next failure is told again.
    writeFailureTold_ = false;
    return true;
}

void FileLogger::tellWriteFailure(const char* what, const std::string& reason) {
    {
        std::lock_guard lock(writeMutex_);
        // A read-only home would otherwise add a line for every line not logged.
        if (writeFailureTold_) return;
        writeFailureTold_ = true;
    }
    // The message is printed after the lock is released, so a slow standard error does not hold up
    // writers.
    std::cerr << what << ": " << reason << " (later lines are not logged until it can be written)" << std::endl;
}

void FileLogger::callInterceptor() {
    Interceptor interceptor;
    {
        std::lock_guard lock(interceptorMutex_);
        // The interceptor is copied under its mutex and called unlocked, so it may call
        // setInterceptor without deadlocking.
        interceptor = interceptor_;
    }
    if (interceptor) interceptor();
}

void FileLogger::logMessage(const std::string& message) {
    std::string error;
    if (!appendToFile(formatTimestamp() + ": " + bounded(message), error)) {
        tellWriteFailure("Failed to log message", error);
        return;
    }
    callInterceptor();
}

void FileLogger::logError(const Error& err) {
    if (appendError(err)) callInterceptor();
}

bool FileLogger::appendError(const Error& err) {
    std::string error;
    // Each description is bounded separately, so the entry spans two lines, each no longer than
    // maxEntryBytes plus the note.
    if (!appendToFile(
            formatTimestamp() + ": " + bounded(err.localizedDescription()) + "\n" + bounded(err.fullDescription()),
            error)) {
        // Rare, and each carries its own story: every one is told.
        std::cerr << "Failed to log error: " << error << std::endl;
        return false;
    }
    return true;
}

std::string FileLogger::readFailure(const Error& err) {
    std::string shown = "Log file read error: " + err.localizedDescription();
    {
        // Every reload of the shown log would otherwise log the same failure again.
        std::lock_guard lock(readFailureMutex_);
        if (lastReadFailure_ == shown) return shown;
        lastReadFailure_ = shown;
    }
    // Logged without calling the interceptor: the reload it starts would read again.
    appendError(err);
    return shown;
}

std::string FileLogger::loadLogFile(int maxLines) {
    if (!platform::FileStatus::exists(logFilePath_)) return "Can't find log file.";
    // maxLines of zero or less returns "" without opening the file.
    if (maxLines <= 0) return "";

    FileDescriptor fd(::open(logFilePath_.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) return readFailure(Error::fromErrno(errno, logFilePath_));
    const off_t size = st.st_size;
    // For a 307200-byte file the offset is 307200 - 262144 = 45056 and 262144 bytes are read; a
    // file of 256 KiB or less is read whole from 0.
    const off_t offset = size > static_cast<off_t>(maxTailBytes) ? size - static_cast<off_t>(maxTailBytes) : 0;

    std::string window;
    // pread returning 0 at end of file sets no errno, so errno is cleared first and a zero
    // afterwards is reported as EIO instead of a stale value.
    errno = 0;
    if (!readAt(fd.get(), offset, static_cast<size_t>(size - offset), window)) {
        return readFailure(Error::fromErrno(errno ? errno : EIO, logFilePath_));
    }
    std::string_view text(window);
    bool startsMidLine = false;
    if (offset > 0) {
        // The tail begins inside a line: drop that part, unless the whole tail is one line.
        size_t cut = std::string_view::npos;
        for (size_t i = 0; i < text.size(); ++i) {
            if (size_t w = lineBreakAt(text, i)) {
                cut = i + w;
                break;
            }
        }
        if (cut != std::string_view::npos) {
            text = text.substr(cut);
        } else {
            startsMidLine = true;
            while (!text.empty() && (static_cast<unsigned char>(text.front()) & 0xC0) == 0x80) text.remove_prefix(1);
        }
    }
    {
        std::lock_guard lock(readFailureMutex_);
        lastReadFailure_.clear();
    }
    const std::string clean = utf8::sanitize(text);
    auto pieces = splitLines(clean);
    // pieces run oldest first, and the loop takes them from the end. For "a\nb\n" with maxLines 2
    // the pieces are "a", "b" and "", and the result is "\nb", since the empty piece after the
    // final newline comes first.
    size_t take = std::min(pieces.size(), static_cast<size_t>(maxLines));
    std::string out;
    for (size_t k = 0; k < take; ++k) {
        if (k) out += '\n';
        // "…" marks a line whose beginning lies before the part that was read.
        if (startsMidLine && k == pieces.size() - 1) out += "\u2026";
        out += pieces[pieces.size() - 1 - k];
    }
    return out;
}

void FileLogger::openLogFile(const std::function<void(const std::string&)>& onError) {
    if (!platform::FileStatus::exists(logFilePath_)) {
        onError("Log file not found");
        return;
    }
    // The opener's own words go to the log: a later failure comes on the reaper's thread,
    // where the caller's callback (a widget, say) must not run.
    const std::weak_ptr<FileLogger> self = weak_from_this();
    const bool started = fileManager_->openInEditor(logFilePath_, [self](const std::string& why) {
        if (const auto logger = self.lock()) {
            logger->logMessage(why);
        } else {
            std::cerr << why << std::endl;
        }
    });
    // Only a failure to start the opener reaches onError; a later failure arrives through the
    // callback above.
    if (!started) onError("Can't open log file");
}

void FileLogger::setInterceptor(Interceptor interceptor) {
    std::lock_guard lock(interceptorMutex_);
    interceptor_ = std::move(interceptor);
}

std::optional<std::string> FileLogger::getLogFileURL() {
    // The path is returned only while the file exists at the time of the call.
    if (!platform::FileStatus::exists(logFilePath_)) return std::nullopt;
    return logFilePath_;
}

}  // namespace vlx
