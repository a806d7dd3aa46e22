#pragma once

#include <memory>

#include <QMessageBox>
#include <QPointer>
#include <QSystemTrayIcon>

#include "app/notifications/INotificationCenter.h"

namespace vlx {

// The fallback notifications: a balloon of the tray item where the toolkit draws one
// itself (an X11 tray), otherwise a small window of its own, so the message is seen
// without a notification service and without a tray. One window shows the latest message.
class TrayMessageNotificationCenter : public ILegacyNotificationCenter,
                                      public std::enable_shared_from_this<TrayMessageNotificationCenter> {
public:
    // GUI thread only; the item is held weakly.
    void setTrayIcon(QSystemTrayIcon* trayIcon);
    // Any thread; shown from the main queue.
    void deliver(const std::string& title, const std::string& message) override;
    // The window of the latest message while it is open; GUI thread only.
    QMessageBox* shownWindow() const;

private:
    void showWindow(const QString& title, const QString& message);

    QPointer<QSystemTrayIcon> trayIcon_;
    QPointer<QMessageBox> window_;  // GUI thread only; the application owns it
};

}  // namespace vlx
