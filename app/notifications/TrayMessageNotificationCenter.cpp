#include "app/notifications/TrayMessageNotificationCenter.h"

#include <QDBusConnection>

#include "app/notifications/BusDaemon.h"
#include "app/notifications/StdoutLine.h"
#include "core/IMainQueue.h"

namespace vlx {

namespace {

// Over a status-notifier host the toolkit hands balloons to the notification service,
// which is what just failed: only on an X11 tray does it draw them itself.
bool toolkitDrawsBalloons() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    return !bus.isConnected() || !BusDaemon::hasOwner(bus, QStringLiteral("org.kde.StatusNotifierWatcher"));
}

// How long the toolkit shows a balloon.
constexpr int balloonMilliseconds = 10000;

}  // namespace

void TrayMessageNotificationCenter::setTrayIcon(QSystemTrayIcon* trayIcon) { trayIcon_ = trayIcon; }

void TrayMessageNotificationCenter::deliver(const std::string& title, const std::string& message,
                                            std::chrono::system_clock::time_point raisedAt) {
    MainQueue::get()->post([weak = weak_from_this(), title, message, raisedAt] {
        auto self = weak.lock();
        if (!self) return;
        QSystemTrayIcon* trayIcon = self->trayIcon_;
        // A balloon replaces the one before it: while one may still be up, the list takes the
        // message instead.
        const bool balloonFree = !self->balloonShown_.isValid() || self->balloonShown_.hasExpired(balloonMilliseconds);
        if (trayIcon && trayIcon->isVisible() && balloonFree && QSystemTrayIcon::supportsMessages() &&
            toolkitDrawsBalloons()) {
            trayIcon->showMessage(QString::fromStdString(title), QString::fromStdString(message),
                                  QSystemTrayIcon::Information, balloonMilliseconds);
            self->balloonShown_.start();
        } else {
            const auto sinceEpoch = std::chrono::duration_cast<std::chrono::milliseconds>(raisedAt.time_since_epoch());
            self->showWindow(QString::fromStdString(title), QString::fromStdString(message),
                             QDateTime::fromMSecsSinceEpoch(sinceEpoch.count()));
        }
    });
}

MessageList* TrayMessageNotificationCenter::shownWindow() const {
    return window_ && window_->isVisible() ? window_.data() : nullptr;
}

QStringList TrayMessageNotificationCenter::shownMessages() const {
    const MessageList* window = shownWindow();
    return window ? window->messages() : QStringList();
}

void TrayMessageNotificationCenter::showWindow(const QString& title, const QString& message,
                                               const QDateTime& raisedAt) {
    // Kept when closed and shown again for the next message. The application deletes it
    // with its other windows when it ends, which may be after this centre has gone.
    if (!window_ && makeList_) window_ = makeList_().release();
    if (!window_) {
        printStdoutLine((title.isEmpty() ? message : title + QStringLiteral(": ") + message).toStdString());
        return;
    }
    window_->add(title, message, raisedAt);
}

}  // namespace vlx
