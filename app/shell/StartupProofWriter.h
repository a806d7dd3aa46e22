#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <QObject>
#include <QTimer>

#include "core/ILogger.h"
#include "platform/session/StartupProof.h"

namespace vlx {

class AppDelegate;

// Leaves the startup proof beside the instance lock once the delegate has finished
// starting, so an updater waiting for this build knows that it runs, and, where the
// updater made a beat file for it, beats from the GUI thread through the first minute
// after it, so that updater sees a build that freezes. A beat that cannot be written is
// logged once and ends the beating with an empty beat file, never with silence.
class StartupProofWriter : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds defaultBeatInterval = std::chrono::seconds(2);

    // lockPath: the instance lock the delegate holds; the proof and the beat go beside it.
    StartupProofWriter(AppDelegate& delegate, std::string lockPath,
                       std::chrono::milliseconds beatInterval = defaultBeatInterval);

private:
    void beat();

    const std::string lockPath_;
    QTimer beats_;
    // Opened once, when start-up has finished: a beat writes in place and opens nothing.
    std::optional<platform::StartupProof> proof_;
    std::shared_ptr<ILogger> logger_;
    int count_ = 0;
};

}  // namespace vlx
