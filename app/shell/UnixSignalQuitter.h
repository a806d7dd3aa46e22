#pragma once

#include <memory>

#include <QObject>
#include <QSocketNotifier>

#include "platform/files/FileDescriptor.h"

namespace vlx {

// Turns SIGTERM, SIGINT, SIGHUP and SIGQUIT into an orderly quit of the event loop, so
// quitting runs the same path as the menu's Exit. The handler only writes a byte to a socket pair.
class UnixSignalQuitter : public QObject {
    Q_OBJECT
public:
    explicit UnixSignalQuitter(QObject* parent = nullptr);
    ~UnixSignalQuitter() override;

private:
    static void handleSignal(int signal);
    void onReadable();

    platform::FileDescriptor readEnd_;
    platform::FileDescriptor writeEnd_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace vlx
