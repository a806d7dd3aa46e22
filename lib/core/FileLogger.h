#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "core/IFileManager.h"
#include "core/ILogger.h"

namespace vlx {

// The log file "logs/vantrel.log" in the application folder. Each entry is appended
// under a lock with one open/append/close, so concurrent writers never interleave.
class FileLogger : public ILogger, public std::enable_shared_from_this<FileLogger> {
public:
    // A message or error description longer than this is cut, its full length noted.
    static constexpr std::size_t maxEntryBytes = 8 * 1024;
    // loadLogFile reads no more than this much of the end of the file, however long its lines.
    static constexpr std::size_t maxTailBytes = 256 * 1024;

    explicit FileLogger(std::shared_ptr<IFileManager> fileManager);

    // Lines from the last maxTailBytes of the file only; bytes that are not UTF-8 are
    // replaced. A read failure is logged once until a read succeeds again.
    std::string loadLogFile(int maxLines = 1000) override;
    void logError(const Error& error) override;
    void logMessage(const std::string& message) override;
    // onError gets "Log file not found" or "Can't open log file" before this returns, or
    // nothing; why the opener failed, then or later, goes to the log.
    void openLogFile(const std::function<void(const std::string&)>& onError) override;
    void setInterceptor(Interceptor interceptor) override;
    std::optional<std::string> getLogFileURL() override;

    // "yyyy-MM-dd HH:mm:ss GMT+N" for the current instant in the local time zone.
    static std::string formatTimestamp();

private:
    // Appends text and "\n"; false (with errorOut set) when the file cannot be written.
    bool appendToFile(const std::string& content, std::string& errorOut);
    void callInterceptor();
    // The text shown for a failed read; the failure is logged unless it was the last one logged.
    std::string readFailure(const Error& error);
    // Appends the error's two lines; false (said on standard error) when the file refused them.
    bool appendError(const Error& error);
    // Says on standard error, in one line, why the log cannot be written; once until a
    // write succeeds again, not for every message.
    void tellWriteFailure(const char* what, const std::string& reason);

    const std::shared_ptr<IFileManager> fileManager_;
    const std::string logFilePath_;
    std::mutex writeMutex_;
    std::mutex interceptorMutex_;
    Interceptor interceptor_;
    std::mutex readFailureMutex_;
    std::string lastReadFailure_;
    // A write failure was told and no write has succeeded since (guarded by writeMutex_).
    bool writeFailureTold_ = false;
};

}  // namespace vlx
