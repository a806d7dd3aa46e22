/*
 * Computes a file's SHA-256 by streaming it through an OpenSSL digest context in 64 KiB reads,
 * then renders the digest as hexadecimal text.
 */
#include "update/FileHash.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <openssl/evp.h>

#include "core/Error.h"
#include "platform/files/FileDescriptor.h"

namespace vlx {

namespace {
constexpr size_t kReadSize = 65536;
}

std::string FileHash::sha256(const std::string& path) {
    platform::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) throw VlxException(Error::fromErrno(errno, "Cannot read " + path));
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // A failed allocation and a failed initialisation are both reported as SHA-256 being
    // unavailable.
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
        throw VlxException(Error("Updater", 0, "SHA-256 is not available"));
    }
    std::vector<char> buffer(kReadSize);
    for (;;) {
        ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
        if (got < 0) {
            // A read interrupted by a signal is retried; any other error throws, so a partly read
            // file never yields a digest.
            if (errno == EINTR) continue;
            throw VlxException(Error::fromErrno(errno, "Cannot read " + path));
        }
        if (got == 0) break;
        EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<size_t>(got));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &length);
    std::string text;
    char pair[3];
    for (unsigned int i = 0; i < length; ++i) {
        // Each byte becomes two lower-case digits, so 0x0a gives "0a". pair holds those two digits
        // plus the terminator, and SHA-256's 32 bytes give 64 characters.
        std::snprintf(pair, sizeof pair, "%02hhx", digest[i]);
        text += pair;
    }
    return text;
}

}  // namespace vlx
