#pragma once

#include <string>
#include <vector>

#include "net/IHttpClient.h"

namespace vlx {

// IHttpClient over libcurl. Every call runs on its own easy handle, so one client may
// serve several threads at once.
class CurlHttpClient : public IHttpClient {
public:
    struct Options {
        // "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT" entries: reach a named host at another
        // address while the name is still what TLS checks. Empty in production.
        std::vector<std::string> connectTo;
        // Trust these certificate authorities instead of the system's. Empty in production.
        std::string caFile;
    };

    // Production behaviour: system trust store, real name resolution.
    CurlHttpClient();
    explicit CurlHttpClient(Options options);

    HttpResponse get(const HttpRequest& request) override;

    // True when text is an absolute URL that libcurl can parse (scheme, host, no spaces).
    static bool parsesAsUrl(const std::string& text);

private:
    HttpResponse perform(const HttpRequest& request);

    const Options options_;
};

}  // namespace vlx
