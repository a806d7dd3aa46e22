#pragma once

#include <string>
#include <vector>

namespace vlx::test {

// A certificate authority made at test time with the openssl command-line tool: its
// key and certificate live in dir, and it signs server certificates for given names.
class TestCertificateAuthority {
public:
    struct Leaf {
        std::string certFile;
        std::string keyFile;
    };

    // Creates dir when needed and a new CA inside it. Throws when openssl fails.
    explicit TestCertificateAuthority(std::string dir);

    // The CA certificate (PEM), to trust in a client.
    std::string caFile() const { return dir_ + "/ca.crt"; }
    // A server certificate for these DNS names and IP addresses, signed by this CA.
    Leaf issue(const std::vector<std::string>& dnsNames, const std::vector<std::string>& ips);

private:
    void openssl(const std::vector<std::string>& arguments) const;

    std::string dir_;
    int issued_ = 0;
};

} // namespace vlx::test
