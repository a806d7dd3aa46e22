/*
 * Builds a VlxModule by moving each of the four service pointers into its matching const member,
 * storing them as given, null included.
 */
#include "di/VlxModule.h"

namespace vlx {

VlxModule::VlxModule(std::shared_ptr<IFileManager> fileManager,
                     std::shared_ptr<ISystemSettingsManager> systemSettingsManager, std::shared_ptr<ILogger> logger,
                     std::shared_ptr<ILocalizer> localizer)
    : fileManager_(std::move(fileManager)),
      systemSettingsManager_(std::move(systemSettingsManager)),
      logger_(std::move(logger)),
      localizer_(std::move(localizer)) {}

}  // namespace vlx
