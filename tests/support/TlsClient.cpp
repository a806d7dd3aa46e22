#include "support/TlsClient.h"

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

} // namespace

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

std::string TlsClient::readUntil(const std::string& text) {
    char buffer[16384];
    while (ok_ && pending_.find(text) == std::string::npos) {
        int n = SSL_read(ssl_.get(), buffer, sizeof buffer);
        if (n <= 0) break;
        pending_.append(buffer, static_cast<size_t>(n));
    }
    size_t at = pending_.find(text);
    size_t take = at == std::string::npos ? pending_.size() : at + text.size();
    std::string out = pending_.substr(0, take);
    pending_.erase(0, take);
    return out;
}

std::string TlsClient::readExactly(size_t n) {
    char buffer[16384];
    while (ok_ && pending_.size() < n) {
        int got = SSL_read(ssl_.get(), buffer, sizeof buffer);
        if (got <= 0) break;
        pending_.append(buffer, static_cast<size_t>(got));
    }
    size_t take = std::min(n, pending_.size());
    std::string out = pending_.substr(0, take);
    pending_.erase(0, take);
    return out;
}

std::string httpsGet(TlsClient& tls, const std::string& host, const std::string& path) {
    if (!tls.send("GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n")) return {};
    std::string head = tls.readUntil("\r\n\r\n");
    auto at = head.find("Content-Length: ");
    if (head.rfind("HTTP/1.1 200", 0) != 0 || at == std::string::npos) return {};
    return tls.readExactly(std::stoul(head.substr(at + 16)));
}

} // namespace vlx::test
