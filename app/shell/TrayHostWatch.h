#pragma once

#include <QDBusServiceWatcher>
#include <QObject>
#include <QTimer>

namespace vlx {

// Whether the desktop has a tray host for the tray item: a status-notifier host on the
// session bus, or on X11 a system-tray manager. It asks without making the toolkit decide:
// Qt settles once per process, at its first tray call, whether to use the status-notifier
// host, so no tray item may be made before a host is known to be there.
class TrayHostWatch : public QObject {
    Q_OBJECT
public:
    static constexpr int pollIntervalMs = 2000;

    explicit TrayHostWatch(QObject* parent = nullptr);

    // A tray host is there now. GUI thread only.
    static bool isAvailable();
    // From now on, emits appeared() once when a host shows up: at once when the
    // status-notifier watcher registers on the bus, otherwise at the next poll.
    void watch();
    bool isWatching() const { return poll_.isActive(); }

signals:
    void appeared();

private:
    void check();
    void found();

    QDBusServiceWatcher busWatcher_;
    QTimer poll_;
    bool asking_ = false;  // a question to the status-notifier watcher awaits its answer
};

}  // namespace vlx
