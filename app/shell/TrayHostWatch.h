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
    // From now on, starting from present, emits appeared() when a host shows up and
    // disappeared() when the last one goes: at once when the status-notifier watcher
    // comes or goes on the bus, otherwise at the next poll.
    void watch(bool present);
    bool isWatching() const { return poll_.isActive(); }
    bool hostPresent() const { return present_; }

signals:
    void appeared();
    void disappeared();

private:
    void check();
    void settle(bool present);

    QDBusServiceWatcher busWatcher_;
    QTimer poll_;
    bool present_ = false;
    bool asking_ = false;  // a question to the status-notifier watcher awaits its answer
};

}  // namespace vlx
