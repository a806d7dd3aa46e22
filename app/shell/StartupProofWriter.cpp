#include "app/shell/StartupProofWriter.h"

#include <unistd.h>

#include "app/shell/AppDelegate.h"

namespace vlx {

namespace {

// Through a little more than the minute the updater watches, at the default interval.
constexpr int kBeats = 40;

}  // namespace

StartupProofWriter::StartupProofWriter(AppDelegate& delegate, std::string lockPath,
                                       std::chrono::milliseconds beatInterval)
    : lockPath_(std::move(lockPath)) {
    beats_.setInterval(beatInterval);
    connect(&beats_, &QTimer::timeout, this, [this] {
        ++count_;
        beat();
        if (count_ >= kBeats) beats_.stop();
    });
    // Only the first instance finishes starting. The first beat goes with the proof.
    connect(&delegate, &AppDelegate::startupFinished, this, [this, &delegate] {
        logger_ = delegate.viewModel()->logger();
        proof_.emplace(lockPath_);
        beat();
        (void)proof_->record(::getpid());
        if (proof_->beats()) beats_.start();
    });
}

void StartupProofWriter::beat() {
    const std::error_code failed = proof_->beat(::getpid(), count_);
    if (!failed) return;
    beats_.stop();
    std::string line = "Cannot beat in " + proof_->beatPath() + ": " + failed.message();
    if (const std::error_code notEmptied = proof_->stopBeating()) {
        line += "; nor can it be emptied: " + notEmptied.message();
    } else {
        line += "; it is left empty, so this build's silence is not taken for a freeze";
    }
    logger_->logMessage(line);
}

}  // namespace vlx
