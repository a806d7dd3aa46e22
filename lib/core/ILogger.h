#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/Error.h"

namespace vlx {

// The one log of the application.
class ILogger {
public:
    using Interceptor = std::function<void()>;
    virtual ~ILogger() = default;

    // The last maxLines lines of the log, newest first, joined with "\n".
    virtual std::string loadLogFile(int maxLines) = 0;
    // Appends an error entry: short description, then the full one on the next line.
    virtual void logError(const Error& error) = 0;
    // Appends one stamped line.
    virtual void logMessage(const std::string& message) = 0;
    // Opens the log in the user's default application; a failure to start it goes to
    // onError before this returns, on the caller's thread, never later.
    virtual void openLogFile(const std::function<void(const std::string&)>& onError) = 0;
    // Called on the writing thread after every successful append; empty removes it.
    virtual void setInterceptor(Interceptor interceptor) = 0;
    // The log file's path when it exists.
    virtual std::optional<std::string> getLogFileURL() = 0;
};

}  // namespace vlx
