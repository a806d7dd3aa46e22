#include "LocalProxy.h"

#include <stdexcept>

#include "support/TcpPorts.h"

namespace vlx::test {

LocalProxy::LocalProxy(int remotePort, const std::string& user, const std::string& password, ProxyTuning tuning) {
    // A port free a moment ago may be taken by another process first: try a few.
    for (int attempt = 0; attempt < 5 && !server_; ++attempt) {
        port_ = freeTcpPort();
        auto server = std::make_unique<NioServer>(logger_, tuning);
        try {
            server->start(port_, "127.0.0.1", remotePort, user, password);
            server_ = std::move(server);
        } catch (const VlxException&) {
        }
    }
    if (!server_) throw std::runtime_error("the local proxy did not start");
}

LocalProxy::~LocalProxy() {
    if (server_) server_->stop();
}

}  // namespace vlx::test
