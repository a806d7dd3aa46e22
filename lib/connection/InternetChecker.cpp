#include "connection/InternetChecker.h"

#include <chrono>
#include <string_view>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "core/LocalProxyAddress.h"
#include "core/LogValue.h"
#include "diagnostics/SwiftTraceroute.h"
#include "net/CurlHttpClient.h"

namespace vlx {

namespace {

constexpr auto siteTimeout = std::chrono::seconds(10);

void eraseAll(std::string& text, std::string_view pattern) {
    for (auto at = text.find(pattern); at != std::string::npos; at = text.find(pattern, at)) {
        text.erase(at, pattern.size());
    }
}

// "host" or "host:port" (tests give a port; production sites use 443).
std::pair<std::string, std::string> hostAndPort(const std::string& entry) {
    auto colon = entry.rfind(':');
    if (colon != std::string::npos && entry.find(':') == colon && colon + 1 < entry.size() &&
        entry.find_first_not_of("0123456789", colon + 1) == std::string::npos) {
        return {entry.substr(0, colon), entry.substr(colon + 1)};
    }
    return {entry, "443"};
}

// The local proxy never asks for credentials, so an answer asking for them comes from the
// remote proxy refusing the account (squid says 407, tinyproxy 401).
bool refusesTheAccount(const HttpResponse& response) {
    return response.proxyStatus == 401 || response.proxyStatus == 407;
}

// Why a test through the local proxy failed; a refused account is named, so that a wrong
// password reads differently from a bad network.
std::string failureCause(const HttpResponse& response) {
    std::string cause = logValue::oneLine(response.error);
    switch (response.proxyStatus) {
    case 401: return "remote proxy answered 401 Unauthorized (" + cause + ")";
    case 407: return "remote proxy answered 407 Proxy Authentication Required (" + cause + ")";
    default: return cause;
    }
}

}  // namespace

std::vector<std::string> InternetChecker::defaultHosts() {
    return {"https://www.google.com", "https://www.cloudflare.com"};
}

InternetChecker::InternetChecker(std::shared_ptr<ILogger> logger)
    : InternetChecker(std::move(logger), defaultHosts(), nullptr) {}

InternetChecker::InternetChecker(std::shared_ptr<ILogger> logger, std::vector<std::string> hosts,
                                 std::shared_ptr<IHttpClient> httpClient)
    : hosts_(std::move(hosts)),
      logger_(std::move(logger)),
      httpClient_(httpClient ? std::move(httpClient) : std::make_shared<CurlHttpClient>()) {}

VlxConnectionResult InternetChecker::isInternetAvailableViaProxy(int port, const std::string& ip) {
    for (const auto& host : hosts_) {
        const VlxConnectionResult result = isHostReachable(host, port, ip);
        if (result == VlxConnectionResult::connected) return result;
        logger_->logMessage("Can't reach " + host + " via vantrel");
        // Every further site would be sent the same account, to be refused the same way.
        if (result == VlxConnectionResult::accountRefused) return result;
    }
    logger_->logMessage("Failed to reach any test host via vantrel");
    return VlxConnectionResult::noInternetViaVlx;
}

VlxConnectionResult InternetChecker::isHostReachable(const std::string& host, int port, const std::string& ip) {
    // Whatever scheme the entry names, the test goes over HTTPS.
    std::string cleaned = host;
    eraseAll(cleaned, "https://");
    eraseAll(cleaned, "http://");
    const std::string url = "https://" + cleaned;
    if (!CurlHttpClient::parsesAsUrl(url)) {
        logger_->logMessage("Invalid URL for host: " + host);
        return VlxConnectionResult::noInternetViaVlx;
    }

    HttpRequest request;
    request.url = url;
    // Named here, so the result never depends on the system's proxy settings.
    request.proxy = LocalProxyAddress(port).url();
    request.idleTimeout = siteTimeout;
    request.connectTimeout = siteTimeout;
    // Any reply proves the site answered; a redirect would only reach out to a further site.
    request.followRedirects = false;

    auto response = httpClient_->get(request);
    if (response.completed) return VlxConnectionResult::connected;
    logger_->logMessage(host + " is unreachable via vantrel at " + ip + ": " + failureCause(response));
    return refusesTheAccount(response) ? VlxConnectionResult::accountRefused : VlxConnectionResult::noInternetViaVlx;
}

bool InternetChecker::isInternetAvailable() {
    for (const auto& host : hosts_) {
        std::string bare = host;
        eraseAll(bare, "https://");
        try {
            if (ping(bare)) return true;
        } catch (const std::exception&) {
            logger_->logMessage(host + " is unavailable");
        }
    }
    return false;
}

bool InternetChecker::ping(const std::string& host) {
    // A plain TCP connect: nothing is sent and no TLS is started. A name that does not
    // resolve or a refused connect is a plain "no"; only unexpected failures throw.
    auto [name, port] = hostAndPort(host);
    asio::io_context context;
    asio::ip::tcp::resolver resolver(context);
    std::error_code ec;
    auto endpoints = resolver.resolve(name, port, ec);
    if (ec) return false;
    asio::ip::tcp::socket socket(context);
    asio::connect(socket, endpoints, ec);
    return !ec;
}

void InternetChecker::traceRoute(const std::string& ip, std::function<void()> onDiagnisticsCompleted) {
    SwiftTraceroute(logger_).traceRoute(ip, std::move(onDiagnisticsCompleted));
}

}  // namespace vlx
