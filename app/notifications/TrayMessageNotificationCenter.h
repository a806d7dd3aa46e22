#pragma once

#include <memory>

#include <QPointer>
#include <QSystemTrayIcon>

#include "app/notifications/INotificationCenter.h"

namespace vlx {

// The fallback notifications: a balloon message of the tray item. Without a tray item
// the text is printed to standard output.
class TrayMessageNotificationCenter : public ILegacyNotificationCenter,
                                      public std::enable_shared_from_this<TrayMessageNotificationCenter> {
public:
    // GUI thread only; the item is held weakly.
    void setTrayIcon(QSystemTrayIcon* trayIcon);
    // Any thread; shown from the main queue.
    void deliver(const std::string& title, const std::string& message) override;

private:
    QPointer<QSystemTrayIcon> trayIcon_;
};

}  // namespace vlx
