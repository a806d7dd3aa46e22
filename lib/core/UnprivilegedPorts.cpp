/*
 * Reads the kernel's lowest unprivileged port, falling back to usualStart.
 */
#include "core/UnprivilegedPorts.h"

#include <fstream>

namespace vlx {

int UnprivilegedPorts::start() { return startFrom("/proc/sys/net/ipv4/ip_unprivileged_port_start"); }

int UnprivilegedPorts::startFrom(const std::string& path) {
    std::ifstream in(path);
    long long value = -1;
    // A missing file, non-number, negative value or one above 65536 yields 1024.
    if (!(in >> value) || value < 0 || value > 65536) return usualStart;
    return static_cast<int>(value);
}

}  // namespace vlx
