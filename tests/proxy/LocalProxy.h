#pragma once

#include <memory>
#include <optional>
#include <string>

#include "doubles/RecordingLogger.h"
#include "proxy/NioServer.h"
#include "support/ReservedPort.h"

namespace vlx::test {

// A started NioServer on a reserved port, in front of the remote proxy at
// 127.0.0.1:remotePort, logging into a RecordingLogger. Stopped when the object goes.
class LocalProxy {
public:
    LocalProxy(int remotePort, const std::string& user = "user", const std::string& password = "pass",
               ProxyTuning tuning = {});
    ~LocalProxy();

    int port() const { return port_->port(); }
    RecordingLogger& log() { return *logger_; }
    NioServer& server() { return *server_; }

private:
    std::shared_ptr<RecordingLogger> logger_ = std::make_shared<RecordingLogger>();
    std::unique_ptr<NioServer> server_;
    std::optional<ReservedPort> port_;
};

}  // namespace vlx::test
