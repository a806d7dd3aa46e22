#pragma once

#include <functional>
#include <memory>

#include <QDateTime>
#include <QElapsedTimer>
#include <QPointer>
#include <QStringList>
#include <QSystemTrayIcon>

#include "app/notifications/INotificationCenter.h"
#include "app/notifications/MessageList.h"

namespace vlx {

// The fallback notifications: a balloon of the tray item where the item is shown (the
// shell hides it while no tray host is there), the toolkit draws the balloon itself (an
// X11 tray) and no earlier balloon may still be up, otherwise a small window of
// its own, so the message is seen without a notification service and without a tray. The
// window lists every message that came since the user last closed it; none replaces
// another. Until the shell says how to make that window, such a message goes to standard
// output.
class TrayMessageNotificationCenter : public ILegacyNotificationCenter,
                                      public std::enable_shared_from_this<TrayMessageNotificationCenter> {
public:
    // Makes the window; the application owns the window it returns.
    using MessageListMaker = std::function<std::unique_ptr<MessageList>()>;

    // GUI thread only; the item is held weakly.
    void setTrayIcon(QSystemTrayIcon* trayIcon);
    // GUI thread only.
    void setMessageListMaker(MessageListMaker maker) { makeList_ = std::move(maker); }
    // Any thread; shown from the main queue, in the order delivered.
    void deliver(const std::string& title, const std::string& message,
                 std::chrono::system_clock::time_point raisedAt) override;
    // The window while it is open; GUI thread only.
    MessageList* shownWindow() const;
    // The messages the open window lists, oldest first; none while it is closed.
    QStringList shownMessages() const;

private:
    void showWindow(const QString& title, const QString& message, const QDateTime& raisedAt);

    QPointer<QSystemTrayIcon> trayIcon_;
    QElapsedTimer balloonShown_;  // GUI thread only; since the last balloon
    MessageListMaker makeList_;     // GUI thread only
    QPointer<MessageList> window_;  // GUI thread only; the application owns it
};

}  // namespace vlx
