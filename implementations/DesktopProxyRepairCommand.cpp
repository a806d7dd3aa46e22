/*
 * Runs the desktop proxy repair on its own. It takes the single-instance lock, builds a
 * SystemSettingsManager with a file log, a localizer and per-user authorization, and asks the
 * manager to repair forwarding left behind. KeepingLogger sits between the manager and the file
 * log and copies each message under a mutex, so that on failure the lines of this run can be
 * printed to err. The lock is released before the exit code is returned.
 */
#include "implementations/DesktopProxyRepairCommand.h"

#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "core/FileLogger.h"
#include "implementations/DefaultFileManager.h"
#include "implementations/DefaultLocalizer.h"
#include "implementations/SystemSettingsManager.h"
#include "platform/session/AppDirectoryBundle.h"
#include "platform/session/InstanceLock.h"
#include "platform/desktopproxy/PerUserAuthorizationServices.h"

namespace vlx {

namespace {
// The application's log, keeping this run's lines to tell them on failure.
class KeepingLogger : public ILogger {
public:
    explicit KeepingLogger(std::shared_ptr<ILogger> log) : log_(std::move(log)) {}
    std::string loadLogFile(int maxLines) override { return log_->loadLogFile(maxLines); }
    // An error is kept as its localized description, the same text the log shows to the user.
    void logError(const Error& error) override {
        keep(error.localizedDescription());
        log_->logError(error);
    }
    void logMessage(const std::string& message) override {
        keep(message);
        log_->logMessage(message);
    }
    void openLogFile(const std::function<void(const std::string&)>& onError) override { log_->openLogFile(onError); }
    void setInterceptor(Interceptor interceptor) override { log_->setInterceptor(std::move(interceptor)); }
    std::optional<std::string> getLogFileURL() override { return log_->getLogFileURL(); }

    // The lines are copied out under the lock, so the caller can go through them while other
    // threads go on logging.
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    // Every message or error passes through here before it is forwarded, so the kept lines follow
    // the order in which they were logged.
    void keep(const std::string& line) {
        std::lock_guard lock(mutex_);
        lines_.push_back(line);
    }

    const std::shared_ptr<ILogger> log_;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};
}  // namespace

int DesktopProxyRepairCommand::run(std::ostream& err) {
    // Without a safe folder for the lock no instance can hold one either.
    const std::string lockPath = platform::InstanceLock::pathFor(*platform::AppDirectoryBundle::main());
    platform::InstanceLock lock(lockPath);
    // An empty lock path skips the check, so the repair then runs without the lock instead of
    // refusing.
    if (!lockPath.empty() && !lock.checkAndRegisterAsFirstInstance()) {
        err << "vantrel is running: quit it first (it puts the desktop proxy settings back as it quits)\n";
        return 1;
    }
    auto logger = std::make_shared<KeepingLogger>(std::make_shared<FileLogger>(std::make_shared<DefaultFileManager>()));
    auto authorization = std::make_shared<AuthorizationHelper>(std::make_shared<platform::PerUserAuthorizationServices>(
        [logger](const std::string& line) { logger->logMessage(line); }));
    SystemSettingsManager::PlatformParts parts;
    parts.authorization = authorization;
    auto manager = std::make_shared<SystemSettingsManager>(logger, std::make_shared<DefaultLocalizer>(), nullptr,
                                                           std::move(parts));
    const bool repaired = manager->repairForwardingLeftBehind();
    // The lock is released before the report is printed, so an instance can start as soon as the
    // repair has finished.
    lock.release();
    if (repaired) return 0;
    err << "The desktop proxy settings could not be put right:\n";
    // Every line logged during this run is printed, including steps that succeeded, so the reader
    // sees how far the repair got.
    for (const auto& line : logger->lines()) err << "  " << line << "\n";
    return 1;
}

}  // namespace vlx
