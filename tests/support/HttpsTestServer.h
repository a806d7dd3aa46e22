#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>

namespace vlx::test {

// One request as the server received it.
struct TestRequest {
    std::string method;
    std::string target;                          // as on the request line, query included
    std::string path;                            // target without its query
    std::map<std::string, std::string> headers;  // names in lower case

    // The header's value, "" when absent; name in any case.
    std::string header(const std::string& name) const;
};

// What the server answers.
struct TestResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Announce the whole body's length but end the connection after this many body bytes.
    std::optional<std::size_t> truncateAfter;
    // Send the head and this many body bytes, then send nothing more (the connection stays open).
    std::optional<std::size_t> stallAfter;
    // Send the head at once, then the body trickleBytes bytes per this interval.
    std::optional<std::chrono::milliseconds> trickle;
    std::size_t trickleBytes = 1;
    // Send no Content-Length (unless headers has one): the body ends when the connection does.
    bool withoutLength = false;

    static TestResponse text(int status, std::string body, std::string contentType = "text/plain");
    static TestResponse json(std::string body, int status = 200);
    // The whole content of a file as the body.
    static TestResponse file(const std::string& path);
    static TestResponse redirect(int status, std::string location);
};

// A programmable HTTPS/1.1 server on 127.0.0.1 at a port chosen by the system. It runs
// on a thread of its own, answers each connection once (Connection: close), records every
// request, and stops in its destructor. Unknown paths get 404.
class HttpsTestServer {
public:
    using Handler = std::function<TestResponse(const TestRequest&)>;

    HttpsTestServer(const std::string& certFile, const std::string& keyFile);
    ~HttpsTestServer();
    HttpsTestServer(const HttpsTestServer&) = delete;
    HttpsTestServer& operator=(const HttpsTestServer&) = delete;

    int port() const { return port_; }
    // Answers requests for path (query ignored) with handler's response.
    void on(const std::string& path, Handler handler);
    void on(const std::string& path, TestResponse response);
    // Answers every path that has no handler of its own.
    void onAnyPath(Handler handler);

    std::vector<TestRequest> requests() const;
    // Connections that completed a TLS handshake.
    std::size_t handshakes() const;

private:
    class Session;
    void accept();
    TestResponse respond(const TestRequest& request);
    void record(TestRequest request);
    void countHandshake();

    // Sessions left pending die with context_, so the TLS context must outlive it.
    asio::ssl::context tls_;
    asio::io_context context_;
    asio::ip::tcp::acceptor acceptor_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::map<std::string, Handler> handlers_;
    Handler fallback_;
    std::vector<TestRequest> requests_;
    std::size_t handshakes_ = 0;
    std::thread thread_;
};

}  // namespace vlx::test
