#pragma once

#include <memory>
#include <string>
#include <vector>

#include "net/CurlHttpClient.h"
#include "support/HttpsTestServer.h"
#include "support/TestCertificateAuthority.h"

namespace vlx::test {

// An HttpsTestServer that presents a certificate from its own test CA for the given host
// names, and the client options that reach those names (port 443) on it: name resolution
// is redirected, while host name and certificate are still checked.
class TlsTestSite {
public:
    explicit TlsTestSite(std::vector<std::string> hostNames);

    HttpsTestServer& server() { return *server_; }
    const TestCertificateAuthority& authority() const { return authority_; }
    // "name:443:127.0.0.1:<port>" for every host name.
    std::vector<std::string> connectTo() const;
    // connectTo() and the CA file.
    CurlHttpClient::Options clientOptions() const;
    std::shared_ptr<CurlHttpClient> client() const { return std::make_shared<CurlHttpClient>(clientOptions()); }

private:
    TestCertificateAuthority authority_;
    std::vector<std::string> hostNames_;
    std::unique_ptr<HttpsTestServer> server_;
};

}  // namespace vlx::test
