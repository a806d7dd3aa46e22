#pragma once

#include <memory>
#include <string>

#include "core/ILogger.h"
#include "platform/IAppBundle.h"
#include "platform/ILoginItems.h"
#include "settings/VlxSettings.h"

namespace vlx {

// Starting the application at login: the autostart entry first, the older login-scripts
// list where the entry cannot be made.
class StartAtLogin {
public:
    // The launcher install.sh puts beside the installed bundle.
    static constexpr const char* launcherName = "vantrel-launcher";

    // loginService: the autostart entry; loginList: the older list; appBundle: the
    // installed application, if any.
    StartAtLogin(std::shared_ptr<ILogger> logger, std::shared_ptr<platform::ILoginItems> loginService,
                 std::shared_ptr<platform::ILoginItems> loginList, std::shared_ptr<platform::IAppBundle> appBundle);

    // Tries the autostart entry; when that fails, logs why and uses the older list.
    void setStartup(bool enabled) const;
    // On: the entry is written again (the installation may have moved or lost it), the
    // older list used when that fails, the choice stored off when neither works. Off: an
    // entry of ours that runs this program goes from both.
    void repair(VlxSettings& settings) const;
    // The program registered to start at login: the launcher beside the installed bundle,
    // else the installed application, else this executable.
    std::string applicationPath() const;

private:
    // Off: entries that an install without the launcher made for the bundle's program go
    // too. True when the autostart entry was one of them.
    bool removeEntriesOfOlderInstalls() const;

    const std::shared_ptr<ILogger> logger_;
    const std::shared_ptr<platform::ILoginItems> loginService_;
    const std::shared_ptr<platform::ILoginItems> loginList_;
    const std::shared_ptr<platform::IAppBundle> appBundle_;
};

}  // namespace vlx
