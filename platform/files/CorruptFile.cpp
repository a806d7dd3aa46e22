/*
 * Moves an unparseable file aside under a local-time stamp, leaving its contents untouched.
 */
#include "platform/files/CorruptFile.h"

#include <cerrno>
#include <cstdio>
#include <ctime>

namespace vlx::platform {

// The stamp runs from year to second in 15 characters, so it fits the 32-byte buffer; two calls
// within the same second produce the same name.
std::string CorruptFile::keepAside(const std::string& path, std::error_code& ec) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%S", &tm);
    const std::string aside = path + ".corrupt-" + stamp;
    if (std::rename(path.c_str(), aside.c_str()) != 0) {
        ec = std::error_code(errno, std::generic_category());
        return "";
    }
    ec.clear();
    return aside;
}

}  // namespace vlx::platform
