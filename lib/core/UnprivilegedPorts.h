#pragma once

#include <string>

namespace vlx {

// The lowest port a program without privileges may listen on
// (net.ipv4.ip_unprivileged_port_start): 1024 unless the system says otherwise.
class UnprivilegedPorts {
public:
    static constexpr int usualStart = 1024;

    // Read from the running system.
    static int start();
    // Read from the file that holds the setting; usualStart when it cannot be read.
    static int startFrom(const std::string& path);
};

}  // namespace vlx
