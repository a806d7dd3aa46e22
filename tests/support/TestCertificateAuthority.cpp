#include "support/TestCertificateAuthority.h"

#include <filesystem>
#include <stdexcept>

#include "platform/PosixProcessRunner.h"

namespace vlx::test {

namespace {
constexpr const char* opensslPath = "/usr/bin/openssl";
// EC keys: quick to make, so each test may have its own CA.
const std::vector<std::string> newKey = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
} // namespace

TestCertificateAuthority::TestCertificateAuthority(std::string dir) : dir_(std::move(dir)) {
    std::filesystem::create_directories(dir_);
    std::vector<std::string> arguments = {"req", "-x509"};
    arguments.insert(arguments.end(), newKey.begin(), newKey.end());
    arguments.insert(arguments.end(), {"-keyout", dir_ + "/ca.key", "-out", caFile(), "-days", "2", "-subj",
                                       "/CN=vantrel test CA", "-addext", "basicConstraints=critical,CA:TRUE",
                                       "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    openssl(arguments);
}

TestCertificateAuthority::Leaf TestCertificateAuthority::issue(const std::vector<std::string>& dnsNames,
                                                              const std::vector<std::string>& ips) {
    if (dnsNames.empty() && ips.empty()) throw std::invalid_argument("a certificate needs a name or an address");
    const std::string stem = dir_ + "/leaf-" + std::to_string(++issued_);
    Leaf leaf{stem + ".crt", stem + ".key"};

    std::string names;
    for (const auto& name : dnsNames) names += (names.empty() ? "DNS:" : ",DNS:") + name;
    for (const auto& ip : ips) names += (names.empty() ? "IP:" : ",IP:") + ip;

    std::vector<std::string> arguments = {"req", "-x509"};
    arguments.insert(arguments.end(), newKey.begin(), newKey.end());
    arguments.insert(arguments.end(),
                     {"-keyout", leaf.keyFile, "-out", leaf.certFile, "-days", "2", "-subj",
                      "/CN=" + (dnsNames.empty() ? ips.front() : dnsNames.front()), "-CA", caFile(), "-CAkey",
                      dir_ + "/ca.key", "-addext", "subjectAltName=" + names, "-addext", "basicConstraints=CA:FALSE",
                      "-addext", "extendedKeyUsage=serverAuth"});
    openssl(arguments);
    return leaf;
}

void TestCertificateAuthority::openssl(const std::vector<std::string>& arguments) const {
    auto result = platform::PosixProcessRunner().run(opensslPath, arguments);
    if (!result.started || result.exitCode != 0) {
        throw std::runtime_error("openssl " + arguments.front() + " failed (exit " + std::to_string(result.exitCode) +
                                 ") " + result.error);
    }
}

} // namespace vlx::test
