#pragma once

#include <memory>
#include <string>

namespace vlx {

// Answers the notification centre about notifications the user acts on.
class NotificationDelegate {
public:
    // The one process-wide delegate, made on first use and never released.
    static std::shared_ptr<NotificationDelegate> shared();
    // The user clicked a notification: prints its body, nothing else.
    void didReceive(const std::string& body);
};

}  // namespace vlx
