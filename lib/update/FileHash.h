#pragma once

#include <string>

namespace vlx {

// The checksum an update archive is verified with.
class FileHash {
public:
    // SHA-256 of the file at path as 64 lower-case hexadecimal digits; throws VlxException
    // when the file cannot be read.
    static std::string sha256(const std::string& path);
};

}  // namespace vlx
