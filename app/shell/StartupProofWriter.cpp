#include "app/shell/StartupProofWriter.h"

#include <chrono>

#include <unistd.h>

#include "app/shell/AppDelegate.h"
#include "platform/session/AppDirectoryBundle.h"
#include "platform/session/InstanceLock.h"
#include "platform/session/StartupProof.h"

namespace vlx {

namespace {

// Often enough for the updater's limit of many seconds, through a little more than the
// minute it watches.
constexpr auto kBeatInterval = std::chrono::seconds(2);
constexpr int kBeats = 40;

platform::StartupProof proofBesideLock() {
    // The lock is found as the delegate found it.
    return platform::StartupProof(platform::InstanceLock::pathFor(*platform::AppDirectoryBundle::main()));
}

}  // namespace

StartupProofWriter::StartupProofWriter(AppDelegate& delegate) {
    beats_.setInterval(kBeatInterval);
    connect(&beats_, &QTimer::timeout, this, [this] {
        (void)proof_->beat(::getpid(), ++count_);
        if (count_ >= kBeats) beats_.stop();
    });
    // Only the first instance finishes starting. The first beat goes with the proof.
    connect(&delegate, &AppDelegate::startupFinished, this, [this] {
        proof_.emplace(proofBesideLock());
        (void)proof_->beat(::getpid(), count_);
        (void)proof_->record(::getpid());
        beats_.start();
    });
}

}  // namespace vlx
