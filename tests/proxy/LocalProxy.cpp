#include "LocalProxy.h"

#include <stdexcept>

namespace vlx::test {

LocalProxy::LocalProxy(int remotePort, const std::string& user, const std::string& password, ProxyTuning tuning) {
    // A program that is no test may bind a reserved port first: try a few.
    std::string failures;
    for (int attempt = 0; attempt < 3 && !server_; ++attempt) {
        port_.reset();
        port_.emplace();
        auto server = std::make_unique<NioServer>(logger_, tuning);
        try {
            server->start(port_->port(), "127.0.0.1", remotePort, user, password);
            server_ = std::move(server);
        } catch (const VlxException& e) {
            failures += " port " + std::to_string(port_->port()) + ": " + e.error().localizedDescription() + ";";
        }
    }
    if (!server_) throw std::runtime_error("the local proxy did not start:" + failures);
}

LocalProxy::~LocalProxy() {
    if (server_) server_->stop();
}

}  // namespace vlx::test
