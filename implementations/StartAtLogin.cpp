/*
 * Chooses the program registered to start at login and keeps its entries in line with the
 * autostart setting. Each change tries loginService first and turns to loginList when that call
 * fails. repair switches the stored choice off when neither works. When turning off, entries left
 * for the bundle's own program by installs without the launcher are removed as well.
 */
#include "implementations/StartAtLogin.h"

#include <limits.h>
#include <unistd.h>

namespace vlx {

StartAtLogin::StartAtLogin(std::shared_ptr<ILogger> logger, std::shared_ptr<platform::ILoginItems> loginService,
                           std::shared_ptr<platform::ILoginItems> loginList,
                           std::shared_ptr<platform::IAppBundle> appBundle)
    : logger_(std::move(logger)),
      loginService_(std::move(loginService)),
      loginList_(std::move(loginList)),
      appBundle_(std::move(appBundle)) {}

void StartAtLogin::setStartup(bool enabled) const {
    const std::string program = applicationPath();
    const bool olderRemoved = !enabled && removeEntriesOfOlderInstalls();
    const std::error_code ec = enabled ? loginService_->add(program) : loginService_->remove(program);
    // Once the older entry was removed, the current program having no entry is expected and is not
    // logged.
    if (!ec || (olderRemoved && ec == std::errc::no_such_file_or_directory)) return;
    logger_->logMessage("Failed to update autostart: " + ec.message());
    // This way reports nothing, as the older list never did.
    (void)(enabled ? loginList_->add(program) : loginList_->remove(program));
}

bool StartAtLogin::removeEntriesOfOlderInstalls() const {
    const std::string bundleProgram = appBundle_ ? appBundle_->executablePath() : std::string();
    // Nothing older can exist when there is no bundle program or it is already the registered
    // path.
    if (bundleProgram.empty() || bundleProgram == applicationPath()) return false;
    const bool removed = !loginService_->remove(bundleProgram);
    (void)loginList_->remove(bundleProgram);
    return removed;
}

void StartAtLogin::repair(VlxSettings& settings) const {
    const std::string program = applicationPath();
    if (!settings.autostart()) {
        (void)removeEntriesOfOlderInstalls();
        // Either way of starting at login may hold an entry of ours from an earlier run.
        for (const std::error_code ec : {loginService_->remove(program), loginList_->remove(program)}) {
            // A missing entry is what turning off wants, so it is not logged.
            if (ec && ec != std::errc::no_such_file_or_directory) {
                logger_->logMessage("Failed to update autostart: " + ec.message());
            }
        }
        return;
    }
    const std::error_code ec = loginService_->add(program);
    if (!ec) return;
    logger_->logMessage("Failed to update autostart: " + ec.message());
    // The older list worked, so autostart stays on.
    if (const std::error_code listed = loginList_->add(program); !listed) return;
    logger_->logMessage("Start at login could not be set up; it is switched off");
    settings.setAutostart(false);
    settings.save();
}

std::string StartAtLogin::applicationPath() const {
    const std::string bundle = appBundle_ ? appBundle_->bundlePath() : std::string();
    // The launcher beside an installed bundle starts the kept build when an update was cut
    // short; the bundle's own program would not.
    if (!bundle.empty()) {
        // For example, bundle "/opt/x/App" cuts at index 6 and gives "/opt/x/vantrel-launcher".
        // With no slash, npos+1 is 0 and only the bare name remains.
        const std::string launcher = bundle.substr(0, bundle.find_last_of('/') + 1) + launcherName;
        if (::access(launcher.c_str(), X_OK) == 0) return launcher;
    }
    std::string installed = appBundle_ ? appBundle_->executablePath() : std::string();
    if (!installed.empty()) return installed;
    char self[PATH_MAX];
    // readlink does not add a terminator, so the string is built from the returned length. A
    // failed call gives "".
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    return n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string();
}

}  // namespace vlx
