#pragma once

#include <memory>
#include <string>

#include "doubles/RecordingLogger.h"
#include "proxy/NioServer.h"

namespace vlx::test {

// A started NioServer on a port chosen at run time, in front of the remote proxy at
// 127.0.0.1:remotePort, logging into a RecordingLogger. Stopped when the object goes.
class LocalProxy {
public:
    LocalProxy(int remotePort, const std::string& user = "user", const std::string& password = "pass",
               ProxyTuning tuning = {});
    ~LocalProxy();

    int port() const { return port_; }
    RecordingLogger& log() { return *logger_; }
    NioServer& server() { return *server_; }

private:
    std::shared_ptr<RecordingLogger> logger_ = std::make_shared<RecordingLogger>();
    std::unique_ptr<NioServer> server_;
    int port_ = 0;
};

}  // namespace vlx::test
