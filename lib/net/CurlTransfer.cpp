/*
 * Holds the libcurl callbacks of one transfer and the steps after it. onBody and onHeader each
 * mark movement, then keep the body (in memory or in the download file) and the final response's
 * headers. onProgress runs between them: it ends the transfer when it goes idle or too slow, and
 * it forwards progress. A callback that ends the transfer stores its reason in callbackError_ and
 * returns a value that libcurl takes as an abort. After the transfer, closeDownload closes the
 * file and failureText puts the stored reason ahead of libcurl's own.
 */
#include "net/CurlTransfer.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string_view>

namespace vlx {

namespace {

// Leading spaces and tabs go, and trailing CR and LF go as well, so "  Vary: a\r\n" becomes "Vary:
// a".
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

std::string lowerCase(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string tooLarge(std::uint64_t limit) { return "the response is larger than " + std::to_string(limit) + " bytes"; }

// True once the request has gone out on an established connection.
bool requestSent(CURL* handle) {
    // The pretransfer time stays 0 until the request is on its way, so a failed query also reads
    // as not sent.
    curl_off_t pretransfer = 0;
    return curl_easy_getinfo(handle, CURLINFO_PRETRANSFER_TIME_T, &pretransfer) == CURLE_OK && pretransfer > 0;
}

std::string idleFailure(std::chrono::milliseconds idle) {
    return "Operation too slow: nothing moved for " + std::to_string(idle.count()) + " ms";
}

// In libcurl's words for its own low-speed limit, which the pace check stands in for.
std::string slowFailure(const HttpRequest& request) {
    // The window is at least one second, and the truncating cast reports 1500 ms as "1 seconds".
    const auto window = std::max<std::chrono::milliseconds>(request.lowSpeedTime, std::chrono::seconds(1));
    return "Operation too slow. Less than " + std::to_string(request.lowSpeedBytesPerSecond) +
           " bytes/sec transferred the last " +
           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(window).count()) + " seconds";
}

}  // namespace

// lastReported_ starts at the largest value, so the first progress call reports even when 0 bytes
// have come.
CurlTransfer::CurlTransfer(const HttpRequest& request, HttpResponse& response, CURL* handle, std::FILE* file)
    : request_(request),
      response_(response),
      handle_(handle),
      file_(file),
      lastReported_(std::numeric_limits<std::uint64_t>::max()) {}

size_t CurlTransfer::onBody(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<CurlTransfer*>(user);
    const size_t length = size * count;
    // Arriving bytes count as movement even when they are then refused.
    transfer.moved();
    transfer.bodyBytes_ += length;
    // For example, with a limit of 1000, chunks of 600 and 600 reach 1200 on the second call;
    // returning 0 makes libcurl end the transfer with a write error.
    if (transfer.request_.maxBodyBytes && transfer.bodyBytes_ > *transfer.request_.maxBodyBytes) {
        transfer.callbackError_ = tooLarge(*transfer.request_.maxBodyBytes);
        transfer.response_.tooLarge = true;
        return 0;
    }
    if (transfer.file_) {
        if (std::fwrite(data, 1, length, transfer.file_) != length) {
            transfer.callbackError_ = "cannot write to " + *transfer.request_.downloadPath + ": " + std::strerror(errno);
            return 0;
        }
        return length;
    }
    // append can throw on allocation; catching here keeps the exception out of libcurl's C frames.
    try {
        transfer.response_.body.append(data, length);
    } catch (const std::exception& e) {
        transfer.callbackError_ = std::string("cannot keep the response body: ") + e.what();
        return 0;
    }
    return length;
}

size_t CurlTransfer::onHeader(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<CurlTransfer*>(user);
    const size_t length = size * count;
    transfer.moved();
    std::string_view line = trim(std::string_view(data, length));
    try {
        if (line.starts_with("HTTP/")) {
            // A new response begins (a redirect or an interim answer): forget the previous one's.
            transfer.response_.headers.clear();
        } else if (auto colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
            // Names are lower-cased, and a repeated name joins its values: "Vary: a" then "vary:
            // b" gives "a, b". The blank line that ends the head has no colon, so it is skipped.
            auto name = lowerCase(trim(line.substr(0, colon)));
            auto value = std::string(trim(line.substr(colon + 1)));
            auto [it, inserted] = transfer.response_.headers.emplace(name, value);
            if (!inserted) it->second += ", " + value;
        }
    } catch (const std::exception& e) {
        transfer.callbackError_ = std::string("cannot keep the response headers: ") + e.what();
        return 0;
    }
    return length;
}

// Counted from the answer's first byte (head included): until then the idle limit alone
// says how long a server may take to answer.
bool CurlTransfer::tooSlow(std::uint64_t answerBytes) {
    // answerBytes is 0 until the answer's first byte, so no window starts before then.
    if (request_.lowSpeedBytesPerSecond == 0 || answerBytes == 0) return false;
    const auto now = Clock::now();
    // The first byte only opens the window; no judgement is made yet.
    if (!paceSince_) {
        paceSince_ = now;
        paceBytes_ = answerBytes;
        return false;
    }
    const auto window = std::max<std::chrono::milliseconds>(request_.lowSpeedTime, std::chrono::seconds(1));
    if (now - *paceSince_ < window) return false;
    const double seconds = std::chrono::duration<double>(now - *paceSince_).count();
    // For example, at 1024 B/s over 30 s, a window that closes after 31 s with 20000 new bytes is
    // below 31744 and fails. Otherwise a fresh window starts from now, so windows follow one
    // another rather than slide.
    if (static_cast<double>(answerBytes - paceBytes_) < request_.lowSpeedBytesPerSecond * seconds) return true;
    paceSince_ = now;
    paceBytes_ = answerBytes;
    return false;
}

// Called by libcurl at least once a second: ends an idle or trickling transfer and reports
// progress.
int CurlTransfer::onProgress(void* user, curl_off_t downloadTotal, curl_off_t downloadNow, curl_off_t, curl_off_t) {
    auto& transfer = *static_cast<CurlTransfer*>(user);
    const HttpRequest& request = transfer.request_;
    // While the connection is still being set up, time never counts as idle.
    if (!requestSent(transfer.handle_)) transfer.moved();
    if (Clock::now() - transfer.lastActivity_ >= request.idleTimeout) {
        transfer.callbackError_ = idleFailure(request.idleTimeout);
        return 1;
    }
    const auto received = static_cast<std::uint64_t>(std::max<curl_off_t>(downloadNow, 0));
    long headBytes = 0;
    // The head's bytes count toward the pace. If the query fails, only the body counts.
    if (curl_easy_getinfo(transfer.handle_, CURLINFO_HEADER_SIZE, &headBytes) != CURLE_OK) headBytes = 0;
    if (transfer.tooSlow(received + static_cast<std::uint64_t>(std::max(headBytes, 0L)))) {
        transfer.callbackError_ = slowFailure(request);
        return 1;
    }
    // A call with no new bytes since the last report is not reported again.
    if (received == transfer.lastReported_ || !request.onProgress) return 0;
    transfer.lastReported_ = received;
    std::optional<std::uint64_t> total;
    // A total of 0 or less means libcurl knows no length.
    if (downloadTotal > 0) total = static_cast<std::uint64_t>(downloadTotal);
    try {
        request.onProgress(received, total);
    } catch (const std::exception& e) {
        // An exception must not cross libcurl's C frames: end the transfer instead.
        transfer.callbackError_ = std::string("progress callback failed: ") + e.what();
        return 1;
    } catch (...) {
        transfer.callbackError_ = "progress callback failed";
        return 1;
    }
    return 0;
}

CURLcode CurlTransfer::closeDownload(std::FILE* file, CURLcode rc) {
    // The file is always closed. A close failure replaces only a success, so an earlier error is
    // kept.
    if (std::fclose(file) != 0 && rc == CURLE_OK) {
        callbackError_ = "cannot write to " + *request_.downloadPath + ": " + std::strerror(errno);
        return CURLE_WRITE_ERROR;
    }
    return rc;
}

std::string CurlTransfer::failureText(CURLcode rc, const char* errorText) const {
    // A callback's own reason is preferred, because libcurl reports such an abort only as a write
    // error or an abort.
    if (!callbackError_.empty()) return callbackError_;
    // This gives libcurl's file-size refusal the same words that onBody uses.
    if (rc == CURLE_FILESIZE_EXCEEDED && request_.maxBodyBytes) return tooLarge(*request_.maxBodyBytes);
    // An empty error buffer means libcurl left no detail, so the generic text for the code is
    // used.
    if (errorText[0] != '\0') return errorText;
    return curl_easy_strerror(rc);
}

}  // namespace vlx
