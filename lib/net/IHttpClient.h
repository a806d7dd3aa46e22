#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vlx {

// One HTTP(S) GET as the back end needs it.
struct HttpRequest {
    std::string url;
    // Extra request headers, e.g. {"User-Agent", AppVersion::userAgent()}.
    std::map<std::string, std::string> headers;
    // An explicit HTTP proxy for http and https ("http://127.0.0.1:40440"). When unset no
    // proxy is used at all; the environment's proxy variables are never consulted.
    std::optional<std::string> proxy;
    // The transfer fails when no byte moves for this long (not a limit on the whole transfer).
    std::chrono::milliseconds idleTimeout{std::chrono::seconds(60)};
    // Once the answer's first byte has come, the transfer also fails when fewer than
    // lowSpeedBytesPerSecond arrive on average over lowSpeedTime (at least a second), so a
    // trickling server cannot hold it; 0 bytes per second switches this off.
    std::uint32_t lowSpeedBytesPerSecond = 1024;
    std::chrono::milliseconds lowSpeedTime{std::chrono::seconds(30)};
    std::chrono::milliseconds connectTimeout{std::chrono::seconds(30)};
    // When set, the whole transfer fails once it has taken this long, connecting included,
    // however steadily its bytes arrive: for a caller that must not wait longer.
    std::optional<std::chrono::milliseconds> totalTimeout;
    // Redirects are followed within the request's own security: one from https never
    // leads to plain http.
    bool followRedirects = true;
    // When set, a body longer than this many bytes ends the transfer as a failure; an
    // announced longer length ends it before any of the body is taken.
    std::optional<std::uint64_t> maxBodyBytes;
    // When set, the body is written to this file instead of HttpResponse::body.
    std::optional<std::string> downloadPath;
    // Called as bytes arrive: received so far, and the announced length when known.
    std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)> onProgress;
};

struct HttpResponse {
    // The transfer completed (any status). False: error says why.
    bool completed = false;
    long status = 0;
    std::string body;
    // Header names in lower case.
    std::map<std::string, std::string> headers;
    std::optional<std::uint64_t> contentLength;
    std::string error;
    // The body was refused for passing HttpRequest::maxBodyBytes.
    bool tooLarge = false;
    // The proxy's answer to the tunnel request (CONNECT) of an https request through a
    // proxy; 0 when no tunnel was asked for or no answer came.
    long proxyStatus = 0;
};

// Blocking HTTP(S) client; safe to use from several threads at once.
class IHttpClient {
public:
    virtual ~IHttpClient() = default;
    // Never throws: every failure comes back as completed == false with its error text.
    virtual HttpResponse get(const HttpRequest& request) = 0;
};

}  // namespace vlx
