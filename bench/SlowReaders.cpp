/*
 * Opens many connections through the proxy, each sending one GET, then drains each one by a fixed
 * byte budget on every 100 ms tick, so the proxy must hold what the remote sends faster. Each tick
 * reads every open reader once and samples the proxy's resident memory. Afterwards the readers are
 * tallied and dropped, and memory is read again after a pause. Readers whose connection failed to
 * open are marked ended and skipped in every count.
 */
#include "SlowReaders.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "Measurements.h"
#include "platform/files/FileDescriptor.h"
#include "support/TcpPorts.h"

namespace vlx::bench {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto tick = std::chrono::milliseconds(100);

struct Reader {
    platform::FileDescriptor fd;
    std::string statusLine;  // the first bytes of the answer, until the status is known
    bool statusKnown = false;
    bool ended = false;
    unsigned long long received = 0;
};

// A connection to 127.0.0.1:port with a small receive buffer, so the reader's window
// stays small and the bytes it does not take wait upstream of it; the request sent.
platform::FileDescriptor openReader(int port, const std::string& request) {
    platform::FileDescriptor fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return fd;
    const int small = 4096;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    // A send blocked for more than two seconds fails, and openReader then returns an empty
    // descriptor, so a proxy that stops reading cannot stall setup.
    timeval timeout{2, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    const sockaddr_in addr = test::loopbackAddress(port);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return {};
    if (::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
        return {};
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
    return fd;
}

// Takes at most quota bytes from the reader's socket without waiting.
void readSome(Reader& reader, size_t quota, std::vector<char>& buffer) {
    while (quota > 0 && !reader.ended) {
        const ssize_t n = ::recv(reader.fd.get(), buffer.data(), std::min(quota, buffer.size()), 0);
        // When no data is waiting yet, the reader keeps its place for the next tick. Zero (the
        // peer closed) or any other error ends it.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
        if (n <= 0) {
            reader.ended = true;
            return;
        }
        if (!reader.statusKnown) {
            // Keeps the first 12 bytes, which is enough for "HTTP/1.1 200"; answered200 reads the
            // status code at offsets 9 to 11.
            reader.statusLine.append(buffer.data(), std::min<size_t>(static_cast<size_t>(n), 12));
            if (reader.statusLine.size() >= 12) reader.statusKnown = true;
        }
        reader.received += static_cast<unsigned long long>(n);
        quota -= static_cast<size_t>(n);
    }
}

bool answered200(const Reader& reader) {
    return reader.statusKnown && reader.statusLine.rfind("HTTP/1.", 0) == 0 &&
           reader.statusLine.compare(9, 3, "200") == 0;
}

}  // namespace

SlowReaderStats measureSlowReaders(int entryPort, pid_t proxyPid, const std::string& url, const SlowReaderLoad& load) {
    SlowReaderStats stats;
    stats.requested = load.readers;
    stats.idleRss = residentBytes(proxyPid);
    const auto authorityStart = url.find("//") + 2;
    const std::string authority = url.substr(authorityStart, url.find('/', authorityStart) - authorityStart);
    const std::string request = "GET " + url + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n";

    std::vector<Reader> readers(static_cast<size_t>(load.readers));
    for (auto& reader : readers) {
        reader.fd = openReader(entryPort, request);
        if (reader.fd)
            ++stats.opened;
        else
            reader.ended = true;
    }
    std::vector<char> buffer(64 * 1024);
    // The budget is one tenth of the rate per 100 ms tick: 4096 bytes per second gives 409 bytes a
    // tick, and rates below 10 still take 1 byte.
    const size_t quota = static_cast<size_t>(std::max(1, load.bytesPerSecond / 10));
    const auto until = Clock::now() + std::chrono::duration<double>(load.holdSeconds);
    for (auto next = Clock::now(); next < until; next += tick) {
        for (auto& reader : readers) {
            if (reader.fd) readSome(reader, quota, buffer);
        }
        stats.peakRss = std::max(stats.peakRss, residentBytes(proxyPid));
        // Sleeping to a fixed schedule keeps ticks from drifting by the time spent reading. A tick
        // that overran returns at once.
        std::this_thread::sleep_until(next + tick);
    }
    unsigned long long received = 0;
    for (const auto& reader : readers) {
        if (!reader.fd) continue;
        if (answered200(reader)) ++stats.answered200;
        if (reader.ended) ++stats.endedEarly;
        received += reader.received;
    }
    if (stats.opened > 0) stats.receivedPerReader = static_cast<double>(received) / stats.opened;

    // Drops every reader before the pause, so afterRss shows the proxy after they have left.
    readers.clear();
    std::this_thread::sleep_for(std::chrono::duration<double>(load.afterSeconds));
    stats.afterRss = residentBytes(proxyPid);
    return stats;
}

}  // namespace vlx::bench
