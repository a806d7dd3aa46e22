/*
 * Issues one leaf covering every host name, with the first name as subject and each name as a DNS
 * alt name. It also maps each name's port 443 to the local HTTPS server for curl's connect-to
 * list.
 */
#include "support/TlsTestSite.h"

namespace vlx::test {

TlsTestSite::TlsTestSite(std::vector<std::string> hostNames) : hostNames_(std::move(hostNames)) {
    std::vector<std::string> altNames;
    for (const auto& name : hostNames_) altNames.push_back("DNS:" + name);
    // at(0) throws std::out_of_range when the list of host names is empty.
    auto leaf = authority_.issue(hostNames_.at(0), altNames);
    server_ = std::make_unique<HttpsTestServer>(leaf.certificatePath, leaf.keyPath);
}

std::vector<std::string> TlsTestSite::connectTo() const {
    std::vector<std::string> entries;
    for (const auto& name : hostNames_) entries.push_back(name + ":443:127.0.0.1:" + std::to_string(server_->port()));
    return entries;
}

CurlHttpClient::Options TlsTestSite::clientOptions() const { return {connectTo(), authority_.certificatePath()}; }

}  // namespace vlx::test
