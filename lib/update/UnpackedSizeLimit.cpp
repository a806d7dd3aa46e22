/*
 * Parses the uncompressed total from an unzip listing and checks it against a fixed 2 GiB bound
 * and the target folder's free space.
 */
#include "update/UnpackedSizeLimit.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <sstream>
#include <string_view>

#include <sys/statvfs.h>

namespace vlx {

std::optional<std::uint64_t> UnpackedSizeLimit::listedTotal(const std::string& listing) {
    constexpr std::string_view marker = " bytes uncompressed, ";
    std::optional<std::uint64_t> total;
    std::istringstream lines(listing);
    // Every line is tried and the last one that parses wins. For "3 files, 100003 bytes
    // uncompressed, ..." the span runs from after the first ", " up to the marker, giving 100003.
    for (std::string line; std::getline(lines, line);) {
        // "<n> file(s), <bytes> bytes uncompressed, <bytes> bytes compressed: <ratio>"
        const auto end = line.find(marker);
        const auto comma = line.find(", ");
        if (end == std::string::npos || comma == std::string::npos || comma >= end) continue;
        const char* first = line.data() + comma + 2;
        const char* last = line.data() + end;
        std::uint64_t value = 0;
        auto [stop, ec] = std::from_chars(first, last, value);
        // The whole span must be digits, so a span containing separators or spaces yields nothing
        // for that line.
        if (ec == std::errc() && stop == last) total = value;
    }
    return total;
}

std::string UnpackedSizeLimit::refusal(std::uint64_t listedBytes, const std::string& folder) {
    // The fixed bound is checked first, so an oversized archive is refused without querying the
    // file system.
    if (listedBytes > maxUnpackedBytes) {
        return "The archive unpacks to " + std::to_string(listedBytes) + " bytes, more than the " +
               std::to_string(maxUnpackedBytes) + " bytes an update may take";
    }
    const auto available = freeBytes(folder);
    if (!available) return "Cannot read the free space of " + folder + ": " + std::strerror(errno);
    if (listedBytes > *available) {
        return "The archive unpacks to " + std::to_string(listedBytes) + " bytes, more than the " +
               std::to_string(*available) + " bytes free in " + folder;
    }
    return "";
}

std::optional<std::uint64_t> UnpackedSizeLimit::freeBytes(const std::string& folder) {
    struct statvfs fs {};
    if (::statvfs(folder.c_str(), &fs) != 0) return std::nullopt;
    // Multiplies the blocks available to unprivileged users by the fragment size: 1000 blocks of
    // 4096 bytes give 4096000.
    return static_cast<std::uint64_t>(fs.f_bavail) * static_cast<std::uint64_t>(fs.f_frsize);
}

}  // namespace vlx
