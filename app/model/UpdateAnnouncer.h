#pragma once

#include <memory>

#include "app/model/IUpdateChecker.h"
#include "app/notifications/NotificationHelper.h"
#include "core/ILocalizer.h"
#include "core/ILogger.h"

namespace vlx {

// Tells the user how an update check ended, in one notification each.
class UpdateAnnouncer {
public:
    UpdateAnnouncer(std::shared_ptr<NotificationHelper> notificationHelper, std::shared_ptr<ILocalizer> localizer,
                    std::shared_ptr<ILogger> logger);

    // The menu's check: every outcome ends with an answer on screen.
    void announce(const UpdateCheckResult& result) const;
    // Shows that the update before this run was taken back, when it was.
    void announceTakenBack(const UpdateCheckResult& result) const;

private:
    std::shared_ptr<NotificationHelper> notificationHelper_;
    std::shared_ptr<ILocalizer> localizer_;
    std::shared_ptr<ILogger> logger_;
};

}  // namespace vlx
