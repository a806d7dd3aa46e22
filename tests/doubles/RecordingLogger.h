#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/ILogger.h"

namespace vlx::test {

// Keeps every message and error in memory, in order, from any thread.
class RecordingLogger : public ILogger {
public:
    std::string loadLogFile(int maxLines) override;
    void logError(const Error& error) override;
    void logMessage(const std::string& message) override;
    void openLogFile(const std::function<void(const std::string&)>& onError) override;
    void setInterceptor(Interceptor interceptor) override;
    std::optional<std::string> getLogFileURL() override { return std::nullopt; }

    std::vector<std::string> messages() const;
    // True when some message contains text.
    bool contains(const std::string& text) const;
    size_t count(const std::string& text) const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> messages_;
    Interceptor interceptor_;
};

}  // namespace vlx::test
