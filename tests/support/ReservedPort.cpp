#include "support/ReservedPort.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files/FileDescriptor.h"
#include "support/TcpPorts.h"

namespace vlx::test {

namespace {

std::string ephemeralRangeText() {
    std::ifstream file("/proc/sys/net/ipv4/ip_local_port_range");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::vector<int> portsOutside(int first, int last, int low, int high) {
    std::vector<int> ports;
    for (int port = first; port <= last; ++port) {
        if (port < low || port > high) ports.push_back(port);
    }
    return ports;
}

// The folder every test process shares; sticky and open to all, as /tmp is, so that
// test runs of several users on one machine keep out of each other's ports too.
void makeDirectory(const std::string& path) {
    if (::mkdir(path.c_str(), 01777) == 0) {
        ::chmod(path.c_str(), 01777);  // the umask took some bits away
    } else if (errno != EEXIST) {
        throw std::runtime_error("cannot make " + path + " for test port reservations: " + std::strerror(errno));
    }
}

// The lock of port, or an empty descriptor when another process holds it.
platform::FileDescriptor lockPort(const std::string& directory, int port) {
    const std::string path = directory + "/" + std::to_string(port);
    // Read-only is enough for flock, and opens a file that another user made.
    platform::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666));
    if (!fd) return {};
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return {};
    return fd;
}

// True when nothing (a listener of another program, a connection in TIME_WAIT) holds the
// port: bound on every interface without SO_REUSEADDR, as strict as any peer is.
bool bindable(int port) {
    platform::FileDescriptor fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in address = ipv4Address("0.0.0.0", port);
    return fd && ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

}  // namespace

std::string ReservedPort::directory() { return "/tmp/vlx-test-ports"; }

std::vector<int> ReservedPort::candidates(const std::string& ephemeralRange) {
    int low = 0;
    int high = -1;
    std::istringstream text(ephemeralRange);
    if (!(text >> low >> high) || low > high) {
        low = 0;
        high = -1;
    }
    std::vector<int> ports = portsOutside(20000, 32767, low, high);
    if (ports.empty()) ports = portsOutside(1024, 65535, low, high);
    return ports;
}

ReservedPort::ReservedPort() {
    const std::string range = ephemeralRangeText();
    const std::vector<int> ports = candidates(range);
    if (ports.empty()) {
        throw std::runtime_error("no TCP port for a test outside the ephemeral range \"" + range + "\"");
    }
    const std::string folder = directory();
    makeDirectory(folder);
    // A random start spreads the processes over the range, so that a port a test just
    // left (its connections still in TIME_WAIT) is seldom the next one tried.
    std::random_device seed;
    const size_t start = std::uniform_int_distribution<size_t>(0, ports.size() - 1)(seed);
    for (size_t i = 0; i < ports.size(); ++i) {
        const int port = ports[(start + i) % ports.size()];
        platform::FileDescriptor lock = lockPort(folder, port);
        if (lock && bindable(port)) {
            port_ = port;
            lock_ = std::move(lock);
            return;
        }
    }
    throw std::runtime_error("no TCP port for a test could be had: each of " + std::to_string(ports.size()) +
                             " ports outside the ephemeral range is reserved in " + folder + " or in use");
}

}  // namespace vlx::test
