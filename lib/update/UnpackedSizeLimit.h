#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vlx {

// Whether an archive may be unpacked into a folder: what its listing says it unpacks to
// must stay within a fixed bound and within the folder's free space, so a small archive
// cannot fill the disk.
class UnpackedSizeLimit {
public:
    static constexpr std::uint64_t maxUnpackedBytes = std::uint64_t{2} << 30;

    // The uncompressed total of `unzip -Z -s`'s closing line
    // ("3 files, 100003 bytes uncompressed, ..."); none when the listing has no such line.
    static std::optional<std::uint64_t> listedTotal(const std::string& listing);

    // Why unpacking listedBytes into folder is refused, or "" when it fits. A folder whose
    // free space cannot be read is refused too.
    static std::string refusal(std::uint64_t listedBytes, const std::string& folder);

    // The bytes an unprivileged writer may still put into folder; none when unreadable.
    static std::optional<std::uint64_t> freeBytes(const std::string& folder);
};

}  // namespace vlx
