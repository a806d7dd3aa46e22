#pragma once

#include <QObject>

namespace vlx {

// The hand-over between instances: the D-Bus signal "com.vantrel.activate" on the
// session bus (path "/com/vantrel", interface "com.vantrel", member "activate").
class ActivationChannel : public QObject {
    Q_OBJECT
public:
    static constexpr const char* path = "/com/vantrel";
    static constexpr const char* interface = "com.vantrel";
    static constexpr const char* member = "activate";

    using QObject::QObject;

    // Sends the signal and returns once the bus has taken it; false without a session bus.
    static bool post();
    // Emits activated() for every signal on the bus from then on; false without a bus.
    bool observe();
    void stopObserving();

signals:
    void activated();

private slots:
    void onSignal();
};

}  // namespace vlx
