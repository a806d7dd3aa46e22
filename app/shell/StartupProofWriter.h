#pragma once

#include <optional>

#include <QObject>
#include <QTimer>

#include "platform/session/StartupProof.h"

namespace vlx {

class AppDelegate;

// Leaves the startup proof beside the instance lock once the delegate has finished
// starting, so an updater waiting for this build knows that it runs, and beats from the
// GUI thread through the first minute after it, so that updater sees a build that freezes.
class StartupProofWriter : public QObject {
    Q_OBJECT

public:
    explicit StartupProofWriter(AppDelegate& delegate);

private:
    QTimer beats_;
    // Found once, when start-up has finished: a beat writes and reads nothing else.
    std::optional<platform::StartupProof> proof_;
    int count_ = 0;
};

}  // namespace vlx
