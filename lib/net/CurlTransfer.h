#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include <curl/curl.h>

#include "net/IHttpClient.h"

namespace vlx {

// One libcurl transfer as its callbacks see it: the body kept or written to the download
// file, the answer's headers, the idle and pace limits that end a stalled or trickling
// transfer, and the progress reports. The callbacks take the transfer as their user data
// and never let an exception cross libcurl's C frames.
class CurlTransfer {
public:
    using Clock = std::chrono::steady_clock;

    // file: where the body goes, or null to keep it in response.
    CurlTransfer(const HttpRequest& request, HttpResponse& response, CURL* handle, std::FILE* file);
    CurlTransfer(const CurlTransfer&) = delete;
    CurlTransfer& operator=(const CurlTransfer&) = delete;

    // libcurl's write, header and transfer-info callbacks; user is the CurlTransfer.
    static size_t onBody(char* data, size_t size, size_t count, void* user);
    static size_t onHeader(char* data, size_t size, size_t count, void* user);
    static int onProgress(void* user, curl_off_t downloadTotal, curl_off_t downloadNow, curl_off_t, curl_off_t);

    // The transfer's result once the download file is closed: buffered data may only fail
    // to reach the disk here (a full disk, say).
    CURLcode closeDownload(std::FILE* file, CURLcode rc);
    // The most telling cause of a failed transfer: the callbacks' own first.
    std::string failureText(CURLcode rc, const char* errorText) const;

private:
    void moved() { lastActivity_ = Clock::now(); }
    // True when fewer than the request's bytes per second came on average over a whole
    // low-speed time.
    bool tooSlow(std::uint64_t answerBytes);

    const HttpRequest& request_;
    HttpResponse& response_;
    CURL* const handle_;
    std::FILE* const file_;
    std::string callbackError_;
    std::uint64_t lastReported_;
    std::uint64_t bodyBytes_ = 0;
    // When a byte last moved; the connection's setup counts as movement (it has its own limit).
    Clock::time_point lastActivity_ = Clock::now();
    // The pace check's window: since when, and how many of the answer's bytes had come then.
    std::optional<Clock::time_point> paceSince_;
    std::uint64_t paceBytes_ = 0;
};

}  // namespace vlx
