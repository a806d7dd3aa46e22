#include "net/CurlHttpClient.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string_view>

#include <curl/curl.h>

#include "core/LogValue.h"
#include "net/CurlTransfer.h"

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
    // count the wait for the answer's first byte, which the idle limit is for. A caller
    // that must not wait longer names a limit on the whole as well.
    if (request.totalTimeout) {
        set(h, CURLOPT_TIMEOUT_MS,
            static_cast<long>(std::max<std::chrono::milliseconds::rep>(request.totalTimeout->count(), 1)));
    }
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

void setCallbacks(CURL* h, CurlTransfer& transfer) {
    set(h, CURLOPT_WRITEFUNCTION, &CurlTransfer::onBody);
    set(h, CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
    set(h, CURLOPT_HEADERFUNCTION, &CurlTransfer::onHeader);
    set(h, CURLOPT_HEADERDATA, static_cast<void*>(&transfer));
    set(h, CURLOPT_XFERINFOFUNCTION, &CurlTransfer::onProgress);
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
    FileHandle file;
    if (request.downloadPath) {
        file.reset(std::fopen(request.downloadPath->c_str(), "wbe"));
        if (!file) {
            response.error = "cannot open " + *request.downloadPath + ": " + std::strerror(errno);
            return response;
        }
    }
    CurlTransfer transfer(request, response, handle.get(), file.get());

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
    if (file) rc = transfer.closeDownload(file.release(), rc);
    if (rc == CURLE_OK) {
        response.completed = true;
        return response;
    }
    if (rc == CURLE_FILESIZE_EXCEEDED) response.tooLarge = true;
    response.error = withoutProxyCredentials(transfer.failureText(rc, errorText), request);
    // A half-written download must not be mistaken for the real file.
    if (request.downloadPath) std::remove(request.downloadPath->c_str());
    return response;
}

}  // namespace vlx
