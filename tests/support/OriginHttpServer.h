#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "support/LoopbackServer.h"

namespace vlx::test {

// An origin HTTP server on 127.0.0.1 that records the request heads it receives, and the
// bodies (by Content-Length, or chunked as received) of those it answers.
class OriginHttpServer {
public:
    enum class Mode {
        // HTTP/1.1 answers with Content-Length, several requests per connection.
        keepAlive,
        // An HTTP/1.0 answer delimited by the end of output: the server ends its output
        // (half-close) and closes only after the client has ended its own.
        closeDelimited,
        // Reads until the client ends its output, then answers "received <n> bytes" and closes.
        answerAtEndOfInput,
        // Reads one request with its body, then answers "received <n> bytes" (head and body)
        // with HTTP/1.0 and closes.
        answerAtEndOfBody,
        // Accepts and never reads nor writes; connections stay open until the server goes.
        silent,
        // Reads one request head, then resets the connection (RST) without answering.
        resetAfterRequest,
        // Answers every request with the body text as it stands, head and all (an answer
        // this server could not make otherwise), several requests per connection.
        rawAnswer,
    };

    explicit OriginHttpServer(Mode mode = Mode::keepAlive, std::string body = "hello from origin");

    int port() const { return server_.port(); }
    std::string url(const std::string& path = "/") const;
    std::vector<std::string> requestHeads() const;
    // The body of each request answered in keepAlive or closeDelimited mode, in order
    // (empty for none; a chunked body with its framing).
    std::vector<std::string> requestBodies() const;
    int connectionsAccepted() const { return server_.accepted(); }
    // Connections this server is done with (closed, or ended by the peer).
    int connectionsEnded() const { return ended_.load(); }

private:
    asio::awaitable<void> serve(asio::ip::tcp::socket socket);
    asio::awaitable<void> converse(asio::ip::tcp::socket& socket);
    void record(const std::string& head);
    void recordBody(const std::string& body);

    Mode mode_;
    std::string body_;
    mutable std::mutex mutex_;
    std::vector<std::string> heads_;
    std::vector<std::string> bodies_;
    std::atomic<int> ended_{0};
    LoopbackServer server_;  // last: its thread stops before the members above go
};

}  // namespace vlx::test
