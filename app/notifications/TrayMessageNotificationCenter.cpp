#include "app/notifications/TrayMessageNotificationCenter.h"

#include "app/notifications/StdoutLine.h"
#include "core/IMainQueue.h"

namespace vlx {

void TrayMessageNotificationCenter::setTrayIcon(QSystemTrayIcon* trayIcon) { trayIcon_ = trayIcon; }

void TrayMessageNotificationCenter::deliver(const std::string& title, const std::string& message) {
    MainQueue::get()->post([weak = weak_from_this(), title, message] {
        auto self = weak.lock();
        if (!self) return;
        QSystemTrayIcon* trayIcon = self->trayIcon_;
        if (trayIcon && trayIcon->isVisible() && QSystemTrayIcon::supportsMessages()) {
            trayIcon->showMessage(QString::fromStdString(title), QString::fromStdString(message),
                                  QSystemTrayIcon::Information);
        } else {
            printStdoutLine(title + ": " + message);
        }
    });
}

}  // namespace vlx
