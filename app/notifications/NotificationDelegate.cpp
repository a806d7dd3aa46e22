/*
 * Supplies one process-wide delegate and prints a clicked notification's body as a line on
 * standard output.
 */
#include "app/notifications/NotificationDelegate.h"

#include "app/notifications/StdoutLine.h"

namespace vlx {

std::shared_ptr<NotificationDelegate> NotificationDelegate::shared() {
    static const std::shared_ptr<NotificationDelegate> delegate = std::make_shared<NotificationDelegate>();
    return delegate;
}

void NotificationDelegate::didReceive(const std::string& body) { printStdoutLine("Notification tapped: " + body); }

}  // namespace vlx
