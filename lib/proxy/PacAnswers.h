#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "core/ILogger.h"
#include "core/LogRateLimiter.h"
#include "platform/network/NetlinkAddressChanges.h"

namespace vlx {

// The HTTP answers that carry the local proxy's PAC scripts, made once and again only
// after the machine's interfaces or their addresses have changed, instead of reading
// them on an event loop for every request. Any thread.
class PacAnswers {
public:
    // sysClassNet: where the interfaces' kinds are read (normally "/sys/class/net").
    PacAnswers(int port, std::shared_ptr<ILogger> logger, std::string sysClassNet = "/sys/class/net");
    PacAnswers(const PacAnswers&) = delete;
    PacAnswers& operator=(const PacAnswers&) = delete;

    // The answer with the script for 127.0.0.1, or with external, the one for the Wi-Fi
    // address; the local one when the machine has none (logged at most once a minute).
    std::shared_ptr<const std::string> answer(bool external);

private:
    // The external answer, remade when the interfaces changed or the last read of them
    // failed; null without Wi-Fi.
    std::shared_ptr<const std::string> currentExternal();

    const int port_;
    const std::shared_ptr<ILogger> logger_;
    const std::string sysClassNet_;
    const std::shared_ptr<const std::string> local_;
    LogRateLimiter wifiMissing_;
    std::mutex mutex_;
    platform::NetlinkAddressChanges changes_;
    std::shared_ptr<const std::string> external_;
    bool stale_ = false;  // the last read of the interfaces failed
};

}  // namespace vlx
