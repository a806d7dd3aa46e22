/*
 * Builds the local proxy's base and PAC URLs from a port, and recognises a PAC URL at any port.
 * isPacUrl checks the scheme, host, colon, port digits and path in that order.
 */
#include "core/LocalProxyAddress.h"

#include <algorithm>

namespace vlx {

namespace {
constexpr std::string_view scheme = "http://";
}  // namespace

bool LocalProxyAddress::isPacUrl(std::string_view url) {
    if (!url.starts_with(scheme)) return false;
    url.remove_prefix(scheme.size());
    // The host must be followed directly by ':'.
    if (!url.starts_with(host) || !url.substr(host.size()).starts_with(':')) return false;
    url.remove_prefix(host.size() + 1);
    const std::string_view path = pacPath;
    if (!url.ends_with(path)) return false;
    const std::string_view port = url.substr(0, url.size() - path.size());
    return !port.empty() && port.size() <= 5 &&
           std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string LocalProxyAddress::url() const {
    return std::string(scheme) + std::string(host) + ":" + std::to_string(port_);
}

std::string LocalProxyAddress::pacUrl() const { return url() + pacPath; }

}  // namespace vlx
