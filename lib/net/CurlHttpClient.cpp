#include "net/CurlHttpClient.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string_view>

#include <curl/curl.h>

#include "core/LogValue.h"

namespace vlx {

namespace {

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using StringList = std::unique_ptr<curl_slist, ListDeleter>;
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

constexpr long maxRedirects = 16;

void initialiseCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Appends one line to a curl list; the list keeps its own copy.
void append(StringList& list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (!grown) throw std::bad_alloc();
    (void)list.release();
    list.reset(grown);
}

// A header line must never carry a line break or a NUL (request splitting).
std::string oneLine(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c != '\r' && c != '\n' && c != '\0') out.push_back(c);
    }
    return out;
}

bool startsWithHttps(std::string_view url) {
    constexpr std::string_view scheme = "https:";
    if (url.size() < scheme.size()) return false;
    for (size_t i = 0; i < scheme.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
    }
    return true;
}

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

using Clock = std::chrono::steady_clock;

// State shared with libcurl's callbacks during one transfer.
struct Transfer {
    const HttpRequest& request;
    HttpResponse& response;
    CURL* handle = nullptr;
    std::FILE* file = nullptr;
    std::string callbackError{};
    std::uint64_t lastReported = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t bodyBytes = 0;
    // When a byte last moved; the connection's setup counts as movement (it has its own limit).
    Clock::time_point lastActivity = Clock::now();
    // The pace check's window: since when, and how many of the answer's bytes had come then.
    std::optional<Clock::time_point> paceSince{};
    std::uint64_t paceBytes = 0;

    void moved() { lastActivity = Clock::now(); }
};

std::string tooLarge(std::uint64_t limit) { return "the response is larger than " + std::to_string(limit) + " bytes"; }

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    transfer.moved();
    transfer.bodyBytes += length;
    if (transfer.request.maxBodyBytes && transfer.bodyBytes > *transfer.request.maxBodyBytes) {
        transfer.callbackError = tooLarge(*transfer.request.maxBodyBytes);
        transfer.response.tooLarge = true;
        return 0;
    }
    if (transfer.file) {
        if (std::fwrite(data, 1, length, transfer.file) != length) {
            transfer.callbackError = "cannot write to " + *transfer.request.downloadPath + ": " + std::strerror(errno);
            return 0;
        }
        return length;
    }
    try {
        transfer.response.body.append(data, length);
    } catch (const std::exception& e) {
        transfer.callbackError = std::string("cannot keep the response body: ") + e.what();
        return 0;
    }
    return length;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    transfer.moved();
    std::string_view line = trim(std::string_view(data, length));
    try {
        if (line.starts_with("HTTP/")) {
            // A new response begins (a redirect or an interim answer): forget the previous one's.
            transfer.response.headers.clear();
        } else if (auto colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
            auto name = lowerCase(trim(line.substr(0, colon)));
            auto value = std::string(trim(line.substr(colon + 1)));
            auto [it, inserted] = transfer.response.headers.emplace(name, value);
            if (!inserted) it->second += ", " + value;
        }
    } catch (const std::exception& e) {
        transfer.callbackError = std::string("cannot keep the response headers: ") + e.what();
        return 0;
    }
    return length;
}

// True once the request has gone out on an established connection.
bool requestSent(CURL* handle) {
    curl_off_t pretransfer = 0;
    return curl_easy_getinfo(handle, CURLINFO_PRETRANSFER_TIME_T, &pretransfer) == CURLE_OK && pretransfer > 0;
}

std::string idleFailure(std::chrono::milliseconds idle) {
    return "Operation too slow: nothing moved for " + std::to_string(idle.count()) + " ms";
}

// True when fewer than the request's bytes per second came on average over a whole
// low-speed time. Counted from the answer's first byte (head included): until then the
// idle limit alone says how long a server may take to answer.
bool tooSlow(Transfer& transfer, std::uint64_t answerBytes) {
    const HttpRequest& request = transfer.request;
    if (request.lowSpeedBytesPerSecond == 0 || answerBytes == 0) return false;
    const auto now = Clock::now();
    if (!transfer.paceSince) {
        transfer.paceSince = now;
        transfer.paceBytes = answerBytes;
        return false;
    }
    const auto window = std::max<std::chrono::milliseconds>(request.lowSpeedTime, std::chrono::seconds(1));
    if (now - *transfer.paceSince < window) return false;
    const double seconds = std::chrono::duration<double>(now - *transfer.paceSince).count();
    if (static_cast<double>(answerBytes - transfer.paceBytes) < request.lowSpeedBytesPerSecond * seconds) return true;
    transfer.paceSince = now;
    transfer.paceBytes = answerBytes;
    return false;
}

// In libcurl's words for its own low-speed limit, which this check stands in for.
std::string slowFailure(const HttpRequest& request) {
    const auto window = std::max<std::chrono::milliseconds>(request.lowSpeedTime, std::chrono::seconds(1));
    return "Operation too slow. Less than " + std::to_string(request.lowSpeedBytesPerSecond) +
           " bytes/sec transferred the last " +
           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(window).count()) + " seconds";
}

// Called by libcurl at least once a second: ends an idle or trickling transfer and reports
// progress.
int onProgress(void* user, curl_off_t downloadTotal, curl_off_t downloadNow, curl_off_t, curl_off_t) {
    auto& transfer = *static_cast<Transfer*>(user);
    if (!requestSent(transfer.handle)) transfer.moved();
    if (Clock::now() - transfer.lastActivity >= transfer.request.idleTimeout) {
        transfer.callbackError = idleFailure(transfer.request.idleTimeout);
        return 1;
    }
    const auto received = static_cast<std::uint64_t>(std::max<curl_off_t>(downloadNow, 0));
    long headBytes = 0;
    if (curl_easy_getinfo(transfer.handle, CURLINFO_HEADER_SIZE, &headBytes) != CURLE_OK) headBytes = 0;
    if (tooSlow(transfer, received + static_cast<std::uint64_t>(std::max(headBytes, 0L)))) {
        transfer.callbackError = slowFailure(transfer.request);
        return 1;
    }
    if (received == transfer.lastReported || !transfer.request.onProgress) return 0;
    transfer.lastReported = received;
    std::optional<std::uint64_t> total;
    if (downloadTotal > 0) total = static_cast<std::uint64_t>(downloadTotal);
    try {
        transfer.request.onProgress(received, total);
    } catch (const std::exception& e) {
        // An exception must not cross libcurl's C frames: end the transfer instead.
        transfer.callbackError = std::string("progress callback failed: ") + e.what();
        return 1;
    } catch (...) {
        transfer.callbackError = "progress callback failed";
        return 1;
    }
    return 0;
}

template <typename T>
void set(CURL* handle, CURLoption option, T value) {
    if (CURLcode rc = curl_easy_setopt(handle, option, value); rc != CURLE_OK) {
        throw std::runtime_error(std::string("curl option ") + std::to_string(static_cast<int>(option)) + ": " +
                                 curl_easy_strerror(rc));
    }
}

// What is fetched and how long it may take.
void setRequest(CURL* h, const HttpRequest& request) {
    set(h, CURLOPT_URL, request.url.c_str());
    set(h, CURLOPT_HTTPGET, 1L);
    set(h, CURLOPT_NOSIGNAL, 1L);
    set(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect may not drop TLS: what was asked for over https stays on https.
    set(h, CURLOPT_REDIR_PROTOCOLS_STR, startsWithHttps(request.url) ? "https" : "http,https");
    if (request.maxBodyBytes) {
        // Refuses an announced length at once; onBody counts what actually arrives.
        set(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(*request.maxBodyBytes));
    }
    set(h, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
    set(h, CURLOPT_MAXREDIRS, maxRedirects);
    set(h, CURLOPT_CONNECTTIMEOUT_MS,
        static_cast<long>(std::max<std::chrono::milliseconds::rep>(request.connectTimeout.count(), 1)));
    // Limits on pace, not on the whole: a large download may take as long as it keeps
    // moving fast enough. onProgress keeps them; libcurl's own low-speed limit would also
    // count the wait for the answer's first byte, which the idle limit is for.
}

// The way to the server: the proxy, the trusted authorities and any fixed addresses.
void setRoute(CURL* h, const HttpRequest& request, const CurlHttpClient::Options& options, StringList& connectTo) {
    if (request.proxy) {
        set(h, CURLOPT_PROXY, request.proxy->c_str());
        // An explicit proxy is used for every host: no_proxy in the environment must not bypass it.
        set(h, CURLOPT_NOPROXY, "");
        set(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    } else {
        // An empty proxy also keeps libcurl from reading http_proxy and friends.
        set(h, CURLOPT_PROXY, "");
    }
    if (!options.caFile.empty()) set(h, CURLOPT_CAINFO, options.caFile.c_str());
    for (const auto& entry : options.connectTo) append(connectTo, entry);
    if (connectTo) set(h, CURLOPT_CONNECT_TO, connectTo.get());
}

void setHeaders(CURL* h, const HttpRequest& request, StringList& headers) {
    for (const auto& [name, value] : request.headers) {
        auto cleanName = oneLine(name);
        auto cleanValue = oneLine(value);
        // "Name;" is libcurl's spelling of a header with an empty value.
        append(headers, cleanValue.empty() ? cleanName + ";" : cleanName + ": " + cleanValue);
    }
    if (headers) set(h, CURLOPT_HTTPHEADER, headers.get());
}

void setCallbacks(CURL* h, Transfer& transfer) {
    set(h, CURLOPT_WRITEFUNCTION, &onBody);
    set(h, CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
    set(h, CURLOPT_HEADERFUNCTION, &onHeader);
    set(h, CURLOPT_HEADERDATA, static_cast<void*>(&transfer));
    set(h, CURLOPT_XFERINFOFUNCTION, &onProgress);
    set(h, CURLOPT_XFERINFODATA, static_cast<void*>(&transfer));
    set(h, CURLOPT_NOPROGRESS, 0L);
}

void readReplyInfo(CURL* h, HttpResponse& response) {
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    response.status = status;
    long proxyStatus = 0;
    if (curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &proxyStatus) == CURLE_OK) response.proxyStatus = proxyStatus;
    curl_off_t length = -1;
    if (curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
        response.contentLength = static_cast<std::uint64_t>(length);
    }
}

// The transfer's result once the download file is closed: buffered data may only fail to
// reach the disk here (a full disk, say).
CURLcode closeDownload(FileHandle& file, Transfer& transfer, CURLcode rc) {
    std::FILE* raw = file.release();
    if (std::fclose(raw) != 0 && rc == CURLE_OK) {
        transfer.callbackError = "cannot write to " + *transfer.request.downloadPath + ": " + std::strerror(errno);
        return CURLE_WRITE_ERROR;
    }
    return rc;
}

// libcurl quotes a proxy it cannot use ("Unsupported proxy syntax in '...'") with its user
// name and password; error texts end up in the log, so the proxy is named without them.
std::string withoutProxyCredentials(std::string text, const HttpRequest& request) {
    if (!request.proxy || request.proxy->empty()) return text;
    const std::string& proxy = *request.proxy;
    const std::string shown = logValue::withoutUserInfo(proxy);
    if (shown == proxy) return text;
    for (auto at = text.find(proxy); at != std::string::npos; at = text.find(proxy, at + shown.size())) {
        text.replace(at, proxy.size(), shown);
    }
    return text;
}

// The most telling cause of a failed transfer: our own callbacks' first.
std::string failureText(CURLcode rc, const Transfer& transfer, const char* errorText) {
    if (!transfer.callbackError.empty()) return transfer.callbackError;
    if (rc == CURLE_FILESIZE_EXCEEDED && transfer.request.maxBodyBytes) return tooLarge(*transfer.request.maxBodyBytes);
    if (errorText[0] != '\0') return errorText;
    return curl_easy_strerror(rc);
}

}  // namespace

CurlHttpClient::CurlHttpClient() : CurlHttpClient(Options{}) {}

CurlHttpClient::CurlHttpClient(Options options) : options_(std::move(options)) { initialiseCurlOnce(); }

bool CurlHttpClient::parsesAsUrl(const std::string& text) {
    if (text.empty() || text.find('\0') != std::string::npos) return false;
    initialiseCurlOnce();
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url) return false;
    return curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) == CURLUE_OK;
}

HttpResponse CurlHttpClient::get(const HttpRequest& request) {
    try {
        return perform(request);
    } catch (const std::exception& e) {
        HttpResponse failed;
        failed.error = e.what();
        return failed;
    }
}

HttpResponse CurlHttpClient::perform(const HttpRequest& request) {
    HttpResponse response;
    EasyHandle handle(curl_easy_init());
    if (!handle) {
        response.error = "cannot create a transfer";
        return response;
    }
    Transfer transfer{request, response, handle.get()};
    FileHandle file;
    if (request.downloadPath) {
        file.reset(std::fopen(request.downloadPath->c_str(), "wbe"));
        if (!file) {
            response.error = "cannot open " + *request.downloadPath + ": " + std::strerror(errno);
            return response;
        }
        transfer.file = file.get();
    }

    char errorText[CURL_ERROR_SIZE] = {};
    // Lists libcurl reads during the transfer, so they live as long as it.
    StringList headers;
    StringList connectTo;
    CURLcode rc = CURLE_OK;
    try {
        CURL* h = handle.get();
        set(h, CURLOPT_ERRORBUFFER, errorText);
        setRequest(h, request);
        setRoute(h, request, options_, connectTo);
        setHeaders(h, request, headers);
        setCallbacks(h, transfer);
        rc = curl_easy_perform(h);
    } catch (const std::exception& e) {
        response.error = e.what();
        file.reset();
        if (request.downloadPath) std::remove(request.downloadPath->c_str());
        return response;
    }

    readReplyInfo(handle.get(), response);
    if (file) rc = closeDownload(file, transfer, rc);
    if (rc == CURLE_OK) {
        response.completed = true;
        return response;
    }
    if (rc == CURLE_FILESIZE_EXCEEDED) response.tooLarge = true;
    response.error = withoutProxyCredentials(failureText(rc, transfer, errorText), request);
    // A half-written download must not be mistaken for the real file.
    if (request.downloadPath) std::remove(request.downloadPath->c_str());
    return response;
}

}  // namespace vlx
