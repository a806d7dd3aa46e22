#pragma once

#include <string>
#include <vector>

namespace vlx::test {

// A throw-away certificate authority made with the openssl command-line tool in a
// temporary folder (removed when the object goes), and leaf certificates it signs.
class TestCertificateAuthority {
public:
    struct Leaf {
        std::string certificatePath;  // PEM, the leaf only
        std::string keyPath;          // PEM, unencrypted
    };

    TestCertificateAuthority();
    ~TestCertificateAuthority();
    TestCertificateAuthority(const TestCertificateAuthority&) = delete;
    TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

    // The CA certificate (PEM) that clients trust.
    const std::string& certificatePath() const { return caCertificate_; }
    // Issues a server certificate for commonName with the given subjectAltName entries
    // ("IP:127.0.0.1", "DNS:localhost", ...).
    Leaf issue(const std::string& commonName,
               const std::vector<std::string>& subjectAltNames = {"IP:127.0.0.1", "DNS:localhost"});

private:
    std::string directory_;
    std::string caCertificate_;
    std::string caKey_;
    int issued_ = 0;
};

}  // namespace vlx::test
