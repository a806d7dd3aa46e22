/*
 * Makes a throw-away certificate authority and signs leaf certificates by running the openssl tool
 * in a private temporary folder. The constructor creates a self-signed P-256 CA certificate and
 * key. Each issue call writes an extensions file, makes a new key and signing request, then has
 * the CA sign the request. Leaf files are named by a running counter, so one leaf never overwrites
 * another.
 */
#include "support/TestCertificateAuthority.h"

#include <filesystem>
#include <stdexcept>

#include <stdlib.h>

#include "support/ChildProcess.h"
#include "support/TempEnv.h"

namespace vlx::test {

namespace {

void openssl(const std::vector<std::string>& arguments, const std::string& logPath) {
    if (ChildProcess::run("openssl", arguments, logPath) != 0) {
        std::string command = "openssl";
        for (const auto& a : arguments) command += " " + a;
        // The log file's contents go into the exception, so the failure message includes what
        // openssl said.
        throw std::runtime_error(command + " failed: " + readFile(logPath));
    }
}

std::vector<std::string> newKeyArguments() {
    // -nodes leaves the new key unencrypted, so a server can load it without a passphrase.
    return {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
}

}  // namespace

TestCertificateAuthority::TestCertificateAuthority() {
    std::string pattern = (std::filesystem::temp_directory_path() / "test-ca-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for the test CA");
    directory_ = pattern;
    caCertificate_ = directory_ + "/ca.pem";
    caKey_ = directory_ + "/ca.key";
    std::vector<std::string> args = {"req", "-x509"};
    for (auto& a : newKeyArguments()) args.push_back(a);
    // The c_str pointers stay valid because caKey_ and caCertificate_ are not changed while args
    // is being built.
    for (auto a :
         {"-keyout", caKey_.c_str(), "-out", caCertificate_.c_str(), "-days", "2", "-subj", "/CN=vlx test CA",
          "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"}) {
        args.emplace_back(a);
    }
    openssl(args, directory_ + "/openssl.log");
}

TestCertificateAuthority::~TestCertificateAuthority() {
    std::error_code ec;
    std::filesystem::remove_all(directory_, ec);
}

TestCertificateAuthority::Leaf TestCertificateAuthority::issue(const std::string& commonName,
                                                               const std::vector<std::string>& subjectAltNames) {
    const std::string base = directory_ + "/leaf" + std::to_string(++issued_);
    Leaf leaf{base + ".pem", base + ".key"};
    std::string san;
    for (const auto& name : subjectAltNames) san += (san.empty() ? "" : ",") + name;
    writeFile(base + ".ext",
              "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\n"
              "extendedKeyUsage=serverAuth\nsubjectAltName=" +
                  san + "\n");

    std::vector<std::string> request = {"req", "-new"};
    for (auto& a : newKeyArguments()) request.push_back(a);
    for (const auto& a : {std::string("-keyout"), leaf.keyPath, std::string("-out"), base + ".csr",
                          std::string("-subj"), "/CN=" + commonName}) {
        request.push_back(a);
    }
    openssl(request, base + ".log");
    // -CAcreateserial makes a serial file for the CA on first use, so each later signing takes the
    // next serial. The leaf, like the CA, is valid for two days.
    openssl({"x509", "-req", "-in", base + ".csr", "-CA", caCertificate_, "-CAkey", caKey_, "-CAcreateserial", "-days",
             "2", "-sha256", "-extfile", base + ".ext", "-out", leaf.certificatePath},
            base + ".log");
    return leaf;
}

}  // namespace vlx::test
