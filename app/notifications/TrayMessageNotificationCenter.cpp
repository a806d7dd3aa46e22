#include "app/notifications/TrayMessageNotificationCenter.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>

#include "core/IMainQueue.h"

namespace vlx {

namespace {

// Over a status-notifier host the toolkit hands balloons to the notification service,
// which is what just failed: only on an X11 tray does it draw them itself.
bool toolkitDrawsBalloons() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    return !bus.isConnected() || !bus.interface()->isServiceRegistered(QStringLiteral("org.kde.StatusNotifierWatcher"));
}

}  // namespace

void TrayMessageNotificationCenter::setTrayIcon(QSystemTrayIcon* trayIcon) { trayIcon_ = trayIcon; }

void TrayMessageNotificationCenter::deliver(const std::string& title, const std::string& message) {
    MainQueue::get()->post([weak = weak_from_this(), title, message] {
        auto self = weak.lock();
        if (!self) return;
        QSystemTrayIcon* trayIcon = self->trayIcon_;
        if (trayIcon && trayIcon->isVisible() && QSystemTrayIcon::supportsMessages() && toolkitDrawsBalloons()) {
            trayIcon->showMessage(QString::fromStdString(title), QString::fromStdString(message),
                                  QSystemTrayIcon::Information);
        } else {
            self->showWindow(QString::fromStdString(title), QString::fromStdString(message));
        }
    });
}

MessageListWindow* TrayMessageNotificationCenter::shownWindow() const {
    return window_ && window_->isVisible() ? window_.data() : nullptr;
}

QStringList TrayMessageNotificationCenter::shownMessages() const {
    const MessageListWindow* window = shownWindow();
    return window ? window->messages() : QStringList();
}

void TrayMessageNotificationCenter::showWindow(const QString& title, const QString& message) {
    // Kept when closed and shown again for the next message. The application deletes it
    // with its other windows when it ends, which may be after this centre has gone.
    if (!window_) window_ = std::make_unique<MessageListWindow>().release();
    window_->add(title, message);
}

}  // namespace vlx
