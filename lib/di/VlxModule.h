/*
 * Holds four shared service pointers, set once by the constructor and never reassigned. Each
 * accessor returns a copy of its shared_ptr, so callers share ownership of the service.
 */
#pragma once

#include <memory>

#include "core/IFileManager.h"
#include "core/ILocalizer.h"
#include "core/ILogger.h"
#include "system/ISystemSettingsManager.h"

namespace vlx {

// The four shared services of the back end, fixed at construction.
class VlxModule {
public:
    VlxModule(std::shared_ptr<IFileManager> fileManager, std::shared_ptr<ISystemSettingsManager> systemSettingsManager,
              std::shared_ptr<ILogger> logger, std::shared_ptr<ILocalizer> localizer);

    std::shared_ptr<IFileManager> fileManager() const { return fileManager_; }
    std::shared_ptr<ISystemSettingsManager> systemSettingsManager() const { return systemSettingsManager_; }
    std::shared_ptr<ILogger> logger() const { return logger_; }
    std::shared_ptr<ILocalizer> localizer() const { return localizer_; }

private:
    // Const members fix the services for the module's lifetime and make the class neither copy-
    // nor move-assignable.
    const std::shared_ptr<IFileManager> fileManager_;
    const std::shared_ptr<ISystemSettingsManager> systemSettingsManager_;
    const std::shared_ptr<ILogger> logger_;
    const std::shared_ptr<ILocalizer> localizer_;
};

}  // namespace vlx
