#include "support/TlsTestSite.h"

namespace vlx::test {

TlsTestSite::TlsTestSite(const std::string& dir, std::vector<std::string> hostNames)
    : authority_(dir), hostNames_(std::move(hostNames)) {
    auto leaf = authority_.issue(hostNames_, {});
    server_ = std::make_unique<HttpsTestServer>(leaf.certFile, leaf.keyFile);
}

std::vector<std::string> TlsTestSite::connectTo() const {
    std::vector<std::string> entries;
    for (const auto& name : hostNames_) entries.push_back(name + ":443:127.0.0.1:" + std::to_string(server_->port()));
    return entries;
}

CurlHttpClient::Options TlsTestSite::clientOptions() const { return {connectTo(), authority_.caFile()}; }

} // namespace vlx::test
