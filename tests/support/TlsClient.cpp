/*
 * Runs a blocking OpenSSL client over a socket the caller has already connected. The constructor
 * loads the CA, ties peer verification to the expected host or IP, and does the handshake, setting
 * ok_ or error_. Reads go through readSome, which PendingInput drives to stop at a delimiter or a
 * byte count, keeping any surplus for later calls. httpsGet combines send, readUntil and
 * readExactly to fetch one body.
 */
#include "support/TlsClient.h"

#include <algorithm>

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

namespace vlx::test {

namespace {

std::string lastError() {
    char text[256] = "";
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    return text;
}

}  // namespace

TlsClient::TlsClient(int fd, const std::string& caCertificatePath, const std::string& expectedHost)
    : context_(SSL_CTX_new(TLS_client_method())) {
    if (!context_ || SSL_CTX_load_verify_locations(context_.get(), caCertificatePath.c_str(), nullptr) != 1) {
        error_ = "CA not loaded: " + lastError();
        return;
    }
    SSL_CTX_set_verify(context_.get(), SSL_VERIFY_PEER, nullptr);
    ssl_.reset(SSL_new(context_.get()));
    in_addr ip{};
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl_.get());
    // A dotted IPv4 literal is matched against the certificate's IP addresses. Any other text is
    // checked as a DNS name and also sent as SNI, which cannot carry IP literals.
    if (inet_pton(AF_INET, expectedHost.c_str(), &ip) == 1) {
        X509_VERIFY_PARAM_set1_ip_asc(param, expectedHost.c_str());
    } else {
        X509_VERIFY_PARAM_set1_host(param, expectedHost.c_str(), 0);
        SSL_set_tlsext_host_name(ssl_.get(), expectedHost.c_str());
    }
    SSL_set_fd(ssl_.get(), fd);
    if (SSL_connect(ssl_.get()) != 1) {
        error_ = "handshake failed: " + lastError();
        return;
    }
    ok_ = true;
}

bool TlsClient::send(const std::string& data) {
    return ok_ && SSL_write(ssl_.get(), data.data(), static_cast<int>(data.size())) == static_cast<int>(data.size());
}

int TlsClient::readSome(char* buffer, size_t size) {
    // SSL_read returns a negative value on error, so clamping to 0 makes a failure look like the
    // end of the stream to PendingInput.
    return ok_ ? std::max(SSL_read(ssl_.get(), buffer, static_cast<int>(size)), 0) : 0;
}

std::string TlsClient::readUntil(const std::string& text) {
    return pending_.takeUntil(text, [this](char* b, size_t n) { return readSome(b, n); });
}

std::string TlsClient::readExactly(size_t n) {
    return pending_.takeExactly(n, [this](char* b, size_t size) { return readSome(b, size); });
}

std::string httpsGet(TlsClient& tls, const std::string& host, const std::string& path) {
    if (!tls.send("GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n")) return {};
    std::string head = tls.readUntil("\r\n\r\n");
    auto at = head.find("Content-Length: ");
    if (head.rfind("HTTP/1.1 200", 0) != 0 || at == std::string::npos) return {};
    // The number is parsed from just past the 16-character "Content-Length: " prefix, and stoul
    // stops at the following CR. For example, "Content-Length: 7\r\n" gives 7.
    return tls.readExactly(std::stoul(head.substr(at + 16)));
}

}  // namespace vlx::test
