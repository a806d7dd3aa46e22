#include "app/model/UpdateAnnouncer.h"

namespace vlx {

UpdateAnnouncer::UpdateAnnouncer(std::shared_ptr<NotificationHelper> notificationHelper,
                                 std::shared_ptr<ILocalizer> localizer, std::shared_ptr<ILogger> logger)
    : notificationHelper_(std::move(notificationHelper)), localizer_(std::move(localizer)), logger_(std::move(logger)) {}

void UpdateAnnouncer::announceTakenBack(const UpdateCheckResult& result) const {
    // The updater has logged which build failed; the user is told what happened.
    if (result.previousUpdateFailure.empty()) return;
    notificationHelper_->showNotification("vantrel", localizer_->getLocalizedString("UpdateTakenBack"),
                                          NotificationType::error);
}

void UpdateAnnouncer::announce(const UpdateCheckResult& result) const {
    announceTakenBack(result);
    using Outcome = UpdateCheckResult::Outcome;
    switch (result.outcome) {
        case Outcome::upToDate:
            notificationHelper_->showNotification("vantrel", localizer_->getLocalizedString("UpdateUpToDate"),
                                                  NotificationType::success);
            break;
        case Outcome::installing:
            notificationHelper_->showNotification("vantrel", localizer_->getLocalizedString("UpdateInstalling"),
                                                  NotificationType::info);
            break;
        case Outcome::available:
            notificationHelper_->showNotification("vantrel", localizer_->getLocalizedString("UpdateAvailable"),
                                                  NotificationType::info);
            break;
        case Outcome::refused: {
            // The check worked: its answer is the build that did not start, so this one stays.
            std::string text = localizer_->getLocalizedString("UpdateRefused");
            if (auto at = text.find("%@"); at != std::string::npos) text.replace(at, 2, std::to_string(result.refusedBuild));
            notificationHelper_->showNotification("vantrel", text, NotificationType::info);
            break;
        }
        case Outcome::failed:
            // The updater's reason is for a support reader; the user is told what to do.
            logger_->logMessage("Update check from the menu failed: " + result.reason);
            notificationHelper_->showNotification("vantrel", localizer_->getLocalizedString("UpdateCheckFailed"),
                                                  NotificationType::error);
            break;
    }
}

}  // namespace vlx
