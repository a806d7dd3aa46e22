#include "app/model/UpdateAnnouncer.h"

#include <string>

namespace vlx {

UpdateAnnouncer::UpdateAnnouncer(std::shared_ptr<NotificationHelper> notificationHelper,
                                 std::shared_ptr<ILocalizer> localizer, std::shared_ptr<ILogger> logger)
    : notificationHelper_(std::move(notificationHelper)), localizer_(std::move(localizer)), logger_(std::move(logger)) {}

namespace {

// The text under key with its "%@" replaced by the build's number ("?" when unknown).
std::string withBuild(ILocalizer& localizer, const char* key, std::int64_t build) {
    std::string text = localizer.getLocalizedString(key);
    if (auto at = text.find("%@"); at != std::string::npos) text.replace(at, 2, build >= 0 ? std::to_string(build) : "?");
    return text;
}

// The keys of the sentences per cause, taken back at start-up and refused by a check: one
// whole sentence each, so each reads right.
struct CauseKeys {
    const char* takenBack;
    const char* refused;
};

CauseKeys keysFor(FailedUpdateNote::Cause cause) {
    switch (cause) {
        case FailedUpdateNote::Cause::crashed:
            return {"UpdateTakenBackCrashed", "UpdateRefusedCrashed"};
        case FailedUpdateNote::Cause::frozen:
            return {"UpdateTakenBackFrozen", "UpdateRefusedFrozen"};
        case FailedUpdateNote::Cause::notStarted:
            break;
    }
    return {"UpdateTakenBack", "UpdateRefused"};
}

}  // namespace

void UpdateAnnouncer::announceTakenBack(const UpdateCheckResult& result) const {
    // The updater has logged which build failed; the user is told which one.
    if (!result.takenBack) return;
    notificationHelper_->showNotification(
        "vantrel", withBuild(*localizer_, keysFor(result.takenBack->cause).takenBack, result.takenBack->build),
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
        case Outcome::refused:
            // The check worked: its answer is the build taken back, so this one stays.
            notificationHelper_->showNotification(
                "vantrel", withBuild(*localizer_, keysFor(result.refused.cause).refused, result.refused.build),
                NotificationType::info);
            break;
        case Outcome::failed:
            // The updater's reason is for a support reader; the user is told what to do.
            logger_->logMessage("Update check from the menu failed: " + result.reason);
            notificationHelper_->showNotification("vantrel", localizer_->getLocalizedString("UpdateCheckFailed"),
                                                  NotificationType::error);
            break;
    }
}

}  // namespace vlx
