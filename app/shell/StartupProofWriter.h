#pragma once

#include <QObject>

namespace vlx {

class AppDelegate;

// Leaves the startup proof beside the instance lock once the delegate has finished
// starting, so an updater waiting for this build knows that it runs.
class StartupProofWriter : public QObject {
    Q_OBJECT

public:
    explicit StartupProofWriter(AppDelegate& delegate);
};

}  // namespace vlx
