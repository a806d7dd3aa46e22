#include "support/HttpsTestServer.h"

#include <algorithm>
#include <cctype>
#include <istream>
#include <sstream>

#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/ssl/stream.hpp>
#include <asio/steady_timer.hpp>
#include <asio/streambuf.hpp>
#include <asio/write.hpp>

#include "support/TempEnv.h"

namespace vlx::test {

namespace {

// Cap on the buffered request head; a longer head fails the read and the session ends without an
// answer.
constexpr std::size_t maxHeadBytes = 64 * 1024;

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string trim(const std::string& text) {
    auto begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos) return {};
    auto end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

// Codes not listed get the reason phrase "Status".
std::string reason(int status) {
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    default: return "Status";
    }
}

// Parses the head of a request ("GET /x HTTP/1.1" and header lines); false when malformed.
bool parseHead(std::istream& in, TestRequest& request) {
    std::string line;
    if (!std::getline(in, line)) return false;
    std::istringstream first(trim(line));
    std::string version;
    if (!(first >> request.method >> request.target >> version)) return false;
    // Handlers are looked up by the target without its query, e.g. "/a?x=1" gives "/a".
    request.path = request.target.substr(0, request.target.find('?'));
    while (std::getline(in, line)) {
        line = trim(line);
        // The blank line ends the head; any bytes after it stay in the buffer unread.
        if (line.empty()) break;
        auto colon = line.find(':');
        if (colon == std::string::npos) return false;
        // Names are lower-cased so that header() matches any case; a repeated header keeps only
        // its last value.
        request.headers[lowerCase(trim(line.substr(0, colon)))] = trim(line.substr(colon + 1));
    }
    return true;
}

std::string serialise(const TestResponse& response) {
    std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + reason(response.status) + "\r\n";
    bool hasLength = false;
    for (const auto& [name, value] : response.headers) {
        out += name + ": " + value + "\r\n";
        if (lowerCase(name) == "content-length") hasLength = true;
    }
    // Every answer says Connection: close, so a connection serves one request; the length added is
    // the full body size even when fewer bytes follow.
    if (!hasLength && !response.withoutLength) out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    // Example: a 10-byte body with truncateAfter 4 declares 10 but sends 4 and closes, so the
    // client sees a short body; with trickle none of the body goes here.
    std::size_t bodyBytes = response.body.size();
    if (response.truncateAfter) bodyBytes = std::min(bodyBytes, *response.truncateAfter);
    if (response.stallAfter) bodyBytes = std::min(bodyBytes, *response.stallAfter);
    if (response.trickle) bodyBytes = 0;
    out.append(response.body, 0, bodyBytes);
    return out;
}

}  // namespace

std::string TestRequest::header(const std::string& name) const {
    auto it = headers.find(lowerCase(name));
    return it == headers.end() ? std::string() : it->second;
}

TestResponse TestResponse::text(int status, std::string body, std::string contentType) {
    TestResponse response;
    response.status = status;
    response.headers.emplace_back("Content-Type", std::move(contentType));
    response.body = std::move(body);
    return response;
}

TestResponse TestResponse::json(std::string body, int status) {
    return text(status, std::move(body), "application/json");
}

TestResponse TestResponse::file(const std::string& path) {
    return text(200, readFile(path), "application/octet-stream");
}

// No body, so serialise adds Content-Length 0.
TestResponse TestResponse::redirect(int status, std::string location) {
    TestResponse response;
    response.status = status;
    response.headers.emplace_back("Location", std::move(location));
    return response;
}

// One accepted connection: handshake, one request, one answer.
class HttpsTestServer::Session : public std::enable_shared_from_this<Session> {
public:
    Session(HttpsTestServer& server, asio::ip::tcp::socket socket)
        : server_(server), stream_(std::move(socket), server.tls_), input_(maxHeadBytes), timer_(server.context_) {}

    void start() {
        // Each handler holds a shared pointer, so the session lives until its last pending
        // operation completes.
        auto self = shared_from_this();
        stream_.async_handshake(asio::ssl::stream_base::server, [self](const std::error_code& ec) {
            // A failed handshake drops the connection without counting it.
            if (ec) return;
            self->server_.countHandshake();
            self->readHead();
        });
    }

private:
    void readHead() {
        auto self = shared_from_this();
        asio::async_read_until(stream_, input_, "\r\n\r\n", [self](const std::error_code& ec, std::size_t) {
            if (ec) return;
            std::istream in(&self->input_);
            TestRequest request;
            // A malformed head ends the session with no answer and is not recorded.
            if (!parseHead(in, request)) return;
            self->server_.record(request);
            self->answer(self->server_.respond(request));
        });
    }

    void answer(const TestResponse& response) {
        // Kept in a member because the buffer has to outlive the async write.
        output_ = serialise(response);
        const bool stall = response.stallAfter.has_value();
        auto self = shared_from_this();
        asio::async_write(stream_, asio::buffer(output_), [self, stall, response](const std::error_code& ec,
                                                                                  std::size_t) {
            if (ec) return;
            if (response.trickle) {
                // At least one byte per step; with zero the body would never shrink and the timer
                // would fire forever.
                self->trickle(response.body, *response.trickle, std::max<std::size_t>(response.trickleBytes, 1));
            } else if (stall) {
                // A stall sends the head and the first bytes, then holds the connection without
                // sending the rest.
                self->holdOpen();
            } else {
                self->close();
            }
        });
    }

    // Sends what is left of body a few bytes per interval, then closes.
    void trickle(std::string body, std::chrono::milliseconds interval, std::size_t bytes) {
        if (body.empty()) {
            close();
            return;
        }
        auto self = shared_from_this();
        timer_.expires_after(interval);
        timer_.async_wait([self, body = std::move(body), interval, bytes](const std::error_code& ec) mutable {
            if (ec) return;
            // output_ can be reused because the previous write finished before this timer was set.
            self->output_.assign(body, 0, bytes);
            body.erase(0, bytes);
            asio::async_write(
                self->stream_, asio::buffer(self->output_),
                [self, body = std::move(body), interval, bytes](const std::error_code& ec, std::size_t) mutable {
                    if (!ec) self->trickle(std::move(body), interval, bytes);
                });
        });
    }

    // Keeps the connection (and this session) until the client goes or the server stops.
    void holdOpen() {
        auto self = shared_from_this();
        stream_.async_read_some(asio::buffer(scratch_), [self](const std::error_code& ec, std::size_t) {
            // Whatever the client sends is discarded; a read error or end of stream ends the loop
            // and releases the session.
            if (!ec) self->holdOpen();
        });
    }

    void close() {
        auto self = shared_from_this();
        // The socket is closed whether or not the TLS shutdown succeeded.
        stream_.async_shutdown([self](const std::error_code&) {
            std::error_code ignored;
            self->stream_.lowest_layer().close(ignored);
        });
    }

    HttpsTestServer& server_;
    asio::ssl::stream<asio::ip::tcp::socket> stream_;
    asio::streambuf input_;
    std::string output_;
    char scratch_[512];
    asio::steady_timer timer_;
};

HttpsTestServer::HttpsTestServer(const std::string& certFile, const std::string& keyFile)
    : tls_(asio::ssl::context::tls_server), acceptor_(context_) {
    tls_.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                     asio::ssl::context::no_sslv3);
    tls_.use_certificate_chain_file(certFile);
    tls_.use_private_key_file(keyFile, asio::ssl::context::pem);

    asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(asio::ip::tcp::acceptor::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    // The first accept is queued before run() starts, so the context has work and run() does not
    // return at once.
    accept();
    thread_ = std::thread([this] { context_.run(); });
}

HttpsTestServer::~HttpsTestServer() {
    context_.stop();
    if (thread_.joinable()) thread_.join();
}

void HttpsTestServer::accept() {
    acceptor_.async_accept([this](const std::error_code& ec, asio::ip::tcp::socket socket) {
        // After an error no new accept is queued, so accepting stops for good.
        if (ec) return;
        std::make_shared<Session>(*this, std::move(socket))->start();
        accept();
    });
}

void HttpsTestServer::on(const std::string& path, Handler handler) {
    std::lock_guard lock(mutex_);
    handlers_[path] = std::move(handler);
}

void HttpsTestServer::on(const std::string& path, TestResponse response) {
    // The fixed response is copied into the handler, so every request to the path gets the same
    // answer.
    on(path, [response](const TestRequest&) { return response; });
}

void HttpsTestServer::onAnyPath(Handler handler) {
    std::lock_guard lock(mutex_);
    fallback_ = std::move(handler);
}

std::vector<TestRequest> HttpsTestServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t HttpsTestServer::handshakes() const {
    std::lock_guard lock(mutex_);
    return handshakes_;
}

TestResponse HttpsTestServer::respond(const TestRequest& request) {
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        auto it = handlers_.find(request.path);
        // The handler is copied out under the lock and run without it, so a slow handler does not
        // hold up the test thread registering handlers or reading requests.
        handler = it != handlers_.end() ? it->second : fallback_;
    }
    // No matching handler and no fallback gives a 404; an exception from a handler gives a 500
    // with its message.
    if (!handler) return TestResponse::text(404, "no handler for " + request.path);
    try {
        return handler(request);
    } catch (const std::exception& e) {
        return TestResponse::text(500, std::string("handler failed: ") + e.what());
    }
}

void HttpsTestServer::record(TestRequest request) {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
}

void HttpsTestServer::countHandshake() {
    std::lock_guard lock(mutex_);
    ++handshakes_;
}

}  // namespace vlx::test
