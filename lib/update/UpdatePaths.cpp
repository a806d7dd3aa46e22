/*
 * Builds the updater's random UUID names and finds the folder that holds a path.
 */
#include "update/UpdatePaths.h"

#include <array>
#include <filesystem>
#include <fstream>

#include <openssl/rand.h>

#include "core/Error.h"

namespace vlx {

std::string UpdatePaths::newUuid() {
    std::array<unsigned char, 16> bytes{};
    // OpenSSL's generator is used first; /dev/urandom is read only when it fails, and a short read
    // throws.
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        std::ifstream urandom("/dev/urandom", std::ios::binary);
        urandom.read(reinterpret_cast<char*>(bytes.data()), bytes.size());
        if (!urandom) throw VlxException(Error("Updater", 0, "No random source for a unique name"));
    }
    // Sets the version nibble to 4 and the variant bits to binary 10, as a random (version 4) UUID
    // requires.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping, 36 characters in all.
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += kHex[bytes[i] >> 4];
        text += kHex[bytes[i] & 0x0F];
    }
    return text;
}

std::string UpdatePaths::newBundlePath(const std::string& folder, std::string_view prefix) {
    return folder + "/" + std::string(prefix) + newUuid() + ".app";
}

std::string UpdatePaths::parentFolder(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    auto parent = std::filesystem::path(path).parent_path().string();
    return parent.empty() ? "." : parent;
}

}  // namespace vlx
