#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "connection/VlxConnectionResult.h"
#include "core/ILogger.h"

namespace vlx {

class IHttpClient;

// Answers whether the internet can be reached through the local proxy, by fetching test
// sites over HTTPS through 127.0.0.1 at the port it listens on.
class InternetChecker {
public:
    // The production test sites, in the order they are tried.
    static std::vector<std::string> defaultHosts();

    // Production sites and client.
    explicit InternetChecker(std::shared_ptr<ILogger> logger);
    // Test sites given as "https://" plus a host name (a ":port" may follow the host; the
    // direct probe uses it instead of 443). httpClient: the production client when empty.
    InternetChecker(std::shared_ptr<ILogger> logger, std::vector<std::string> hosts,
                    std::shared_ptr<IHttpClient> httpClient);
    virtual ~InternetChecker() = default;

    // True as soon as one test site accepts a direct TCP connection; blocks. Never throws.
    virtual bool isInternetAvailable();
    // connected as soon as one test site gives any HTTP reply through the local proxy at
    // port, the one it listens on (a port stored since is not); accountRefused as soon as
    // the remote proxy refuses the account, which no further site is sent; else
    // noInternetViaVlx. ip (the remote proxy) only appears in log lines. Blocks; never throws.
    virtual VlxConnectionResult isInternetAvailableViaProxy(int port, const std::string& ip);
    // Starts a traceroute to ip into the log and returns at once; onDiagnisticsCompleted
    // runs once, on the main thread, when the report is complete.
    virtual void traceRoute(const std::string& ip, std::function<void()> onDiagnisticsCompleted);

private:
    VlxConnectionResult isHostReachable(const std::string& host, int port, const std::string& ip);
    bool ping(const std::string& host);

    const std::vector<std::string> hosts_;
    const std::shared_ptr<ILogger> logger_;
    const std::shared_ptr<IHttpClient> httpClient_;
};

}  // namespace vlx
