/*
 * Serves cached PAC answers: the local one is built once at construction, and the external one is
 * rebuilt under the mutex only when changes_ reports a change or the previous read failed.
 */
#include "proxy/PacAnswers.h"

#include <utility>

#include "proxy/PacFileGenerator.h"

namespace vlx {

PacAnswers::PacAnswers(int port, std::shared_ptr<ILogger> logger, std::string sysClassNet)
    : port_(port),
      logger_(std::move(logger)),
      sysClassNet_(std::move(sysClassNet)),
      local_(std::make_shared<const std::string>(
          PacFileGenerator::generatePacHttpResponse(PacFileGenerator::generateLocalPacContent(port)))) {}

std::shared_ptr<const std::string> PacAnswers::answer(bool external) {
    if (!external) return local_;
    if (auto answer = currentExternal()) return answer;
    if (auto line = wifiMissing_.admit("WiFi IP not available, serving local PAC file")) logger_->logMessage(*line);
    return local_;
}

std::shared_ptr<const std::string> PacAnswers::currentExternal() {
    std::lock_guard lock(mutex_);
    const bool changed = changes_.changed();
    // When neither holds, the cached answer is returned as it is, possibly null, without reading
    // the interfaces.
    if (changed || stale_) {
        const auto lookup = PacFileGenerator::lookUpWiFiIPAddress(sysClassNet_);
        // A failed read says nothing about Wi-Fi: the next request reads again.
        stale_ = !lookup.readable;
        // No Wi-Fi address, an unreadable lookup included, leaves the cached answer null, so
        // answer() falls back to the local one.
        external_ = lookup.address ? std::make_shared<const std::string>(PacFileGenerator::generatePacHttpResponse(
                                         PacFileGenerator::generatePacContent(*lookup.address, port_)))
                                   : nullptr;
    }
    return external_;
}

}  // namespace vlx
