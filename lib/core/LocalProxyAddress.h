#pragma once

#include <string>
#include <string_view>

namespace vlx {

// Where the desktop and the browsers find the local proxy: 127.0.0.1 at the configured
// port, with its PAC script at one path there.
class LocalProxyAddress {
public:
    static constexpr std::string_view host = "127.0.0.1";
    // A C string too, for byte comparisons against request targets.
    static constexpr char pacPath[] = "/vlx.pac";

    // A TCP port a socket can use; the remote proxy's port obeys the same bounds.
    static constexpr bool validPort(long long port) { return port >= 1 && port <= 65535; }

    // Whether url is our PAC URL at any port: the stored port may have changed since the
    // URL was written.
    static bool isPacUrl(std::string_view url);

    explicit LocalProxyAddress(int port) : port_(port) {}

    int port() const { return port_; }
    // "http://127.0.0.1:PORT"
    std::string url() const;
    // "http://127.0.0.1:PORT/vlx.pac"
    std::string pacUrl() const;

private:
    int port_;
};

}  // namespace vlx
