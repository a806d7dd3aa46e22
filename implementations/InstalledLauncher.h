#pragma once

#include <memory>
#include <string>

#include "core/ILogger.h"
#include "platform/IAppBundle.h"

namespace vlx {

// Keeps the launcher beside the installed bundle in line with the copy the bundle carries.
// An install made before the launcher existed gets it on its first start after updating
// itself, so the desktop launcher and start at login finish an update cut short.
class InstalledLauncher {
public:
    InstalledLauncher(std::shared_ptr<ILogger> logger, std::shared_ptr<platform::IAppBundle> appBundle);

    // Only for the bundle installed in the data folder (never a build folder's): writes the
    // launcher when it is missing or differs, then points our menu entry at it when that
    // entry runs the bundle's program. A failure is logged in one line; nothing throws.
    void refresh() const;

private:
    // The launcher's path when the bundle is the installed one, else "".
    std::string installedLauncherPath() const;
    bool putLauncher(const std::string& launcher) const;
    void pointMenuEntryAt(const std::string& launcher) const;

    const std::shared_ptr<ILogger> logger_;
    const std::shared_ptr<platform::IAppBundle> appBundle_;
};

}  // namespace vlx
