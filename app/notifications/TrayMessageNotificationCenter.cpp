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

QMessageBox* TrayMessageNotificationCenter::shownWindow() const {
    return window_ && window_->isVisible() ? window_.data() : nullptr;
}

void TrayMessageNotificationCenter::showWindow(const QString& title, const QString& message) {
    if (!window_) {
        // Kept when closed and shown again for the next message. The application deletes it
        // with its other windows when it ends, which may be after this centre has gone.
        auto window = std::make_unique<QMessageBox>(QMessageBox::Information, QStringLiteral("vantrel"), QString(),
                                                    QMessageBox::Ok);
        window->setWindowModality(Qt::NonModal);
        window_ = window.release();
    }
    // The title of a notification is often the application's name, which the window has.
    window_->setText(title == QStringLiteral("vantrel") ? message : title);
    window_->setInformativeText(title == QStringLiteral("vantrel") ? QString() : message);
    window_->show();
    window_->raise();
    window_->activateWindow();
}

}  // namespace vlx
