#pragma once

#include <memory>
#include <string>

#include <openssl/ssl.h>

#include "support/PendingInput.h"

namespace vlx::test {

// A blocking TLS client over an already connected socket (for example a tunnel that a
// proxy has just opened), trusting only the given CA and checking the peer's name.
class TlsClient {
public:
    // Performs the handshake; ok() tells whether it succeeded and error() why not.
    TlsClient(int fd, const std::string& caCertificatePath, const std::string& expectedHost);

    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }
    bool send(const std::string& data);
    // Reads until text has arrived (inclusive) or the connection ends.
    std::string readUntil(const std::string& text);
    std::string readExactly(size_t n);

private:
    struct ContextFree {
        void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
    };
    struct SslFree {
        void operator()(SSL* s) const { SSL_free(s); }
    };
    std::unique_ptr<SSL_CTX, ContextFree> context_;
    std::unique_ptr<SSL, SslFree> ssl_;
    bool ok_ = false;
    std::string error_;
    // One SSL_read: the bytes read, or 0 at the end or on failure.
    int readSome(char* buffer, size_t size);

    PendingInput pending_;
};

// "GET <path>" over TLS and the answer's body (Content-Length delimited); empty on failure.
std::string httpsGet(TlsClient& tls, const std::string& host, const std::string& path);

}  // namespace vlx::test
