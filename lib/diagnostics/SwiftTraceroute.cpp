#include "diagnostics/SwiftTraceroute.h"

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include "core/IMainQueue.h"
#include "core/LogValue.h"
#include "core/TaskExecutor.h"
#include "platform/files/FileDescriptor.h"

namespace vlx {

namespace {

using Clock = std::chrono::steady_clock;

// RFC 1071: big-endian 16-bit words summed, folded, complemented.
uint16_t internetChecksum(const uint8_t* bytes, size_t size) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < size; i += 2) sum += static_cast<uint32_t>(bytes[i] << 8 | bytes[i + 1]);
    if (size % 2 != 0) sum += static_cast<uint32_t>(bytes[size - 1] << 8);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum & 0xFFFF);
}

// Echo request, identifier 0, sequence 1, no payload.
std::array<uint8_t, 8> echoRequest() {
    std::array<uint8_t, 8> packet{8, 0, 0, 0, 0, 0, 0, 1};
    const uint16_t checksum = internetChecksum(packet.data(), packet.size());
    packet[2] = static_cast<uint8_t>(checksum >> 8);
    packet[3] = static_cast<uint8_t>(checksum & 0xFF);
    return packet;
}

std::optional<std::string> addressText(const sockaddr_in& address) {
    if (address.sin_family != AF_INET) return std::nullopt;
    char text[INET_ADDRSTRLEN] = {};
    if (!::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text)) return std::nullopt;
    return std::string(text);
}

// A router's Time Exceeded reaches an ICMP datagram socket only through its error queue,
// the router being the offender of the queued error.
std::optional<std::string> readErrorQueue(int fd) {
    std::array<uint8_t, 512> payload{};
    alignas(cmsghdr) std::array<char, 512> control{};
    sockaddr_in original{};
    iovec iov{payload.data(), payload.size()};
    msghdr message{};
    message.msg_name = &original;
    message.msg_namelen = sizeof original;
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    if (::recvmsg(fd, &message, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) return std::nullopt;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_RECVERR) continue;
        auto* error = reinterpret_cast<sock_extended_err*>(CMSG_DATA(c));
        // Errors raised by this host itself name no sender: nothing arrived.
        if (error->ee_origin != SO_EE_ORIGIN_ICMP) return std::nullopt;
        sockaddr_in offender{};
        std::memcpy(&offender, SO_EE_OFFENDER(error), sizeof offender);
        return addressText(offender);
    }
    return std::nullopt;
}

// The sender of the first answer (an echo reply or an error from a router) before the
// deadline; none when nothing came or receiving failed.
std::optional<std::string> awaitAnswer(int fd, Clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        if (p.revents & POLLERR) return readErrorQueue(fd);
        if (p.revents & POLLIN) {
            std::array<uint8_t, 512> buffer{};
            sockaddr_storage storage{};
            socklen_t length = sizeof storage;
            const ssize_t received = ::recvfrom(fd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                                reinterpret_cast<sockaddr*>(&storage), &length);
            if (received < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (received < 1 || storage.ss_family != AF_INET) return std::nullopt;
            sockaddr_in sender{};
            std::memcpy(&sender, &storage, sizeof sender);
            return addressText(sender);
        }
        return std::nullopt;
    }
}

}  // namespace

SwiftTraceroute::SwiftTraceroute(std::shared_ptr<ILogger> logger)
    : SwiftTraceroute(std::move(logger), {}, {}, resolutionTimeout) {}

SwiftTraceroute::SwiftTraceroute(std::shared_ptr<ILogger> logger, Prober prober, NameLookup lookup,
                                 std::chrono::milliseconds lookupWait)
    : logger_(std::move(logger)),
      prober_(prober ? std::move(prober) : Prober(&SwiftTraceroute::sendProbe)),
      lookup_(lookup ? std::move(lookup) : NameLookup(&SwiftTraceroute::lookupIPv4)),
      lookupWait_(lookupWait) {}

void SwiftTraceroute::traceRoute(const std::string& host, std::function<void()> completion) const {
    // The caller may drop its tracer at once; the task runs on a copy of it.
    auto self = std::make_shared<const SwiftTraceroute>(*this);
    TaskExecutor::shared().detach(
        TaskExecutor::Priority::userInitiated, [self, host, completion = std::move(completion)]() mutable {
            // Either way the caller is told that the trace has ended.
            try {
                self->performTraceroute(host);
            } catch (const std::exception& e) {
                self->logger_->logMessage("Traceroute failed: " + logValue::oneLine(e.what()));
            } catch (...) {
                self->logger_->logMessage("Traceroute failed: unknown exception");
            }
            if (completion) MainQueue::get()->post(std::move(completion));
        });
}

void SwiftTraceroute::performTraceroute(const std::string& host) const {
    logger_->logMessage("Traceroute to " + logValue::oneLine(host));
    const auto destination = resolveHost(host);
    if (!destination) {
        logger_->logMessage("Cannot resolve " + logValue::oneLine(host) + ": Unknown host");
        return;
    }
    logger_->logMessage("Tracing route to " + logValue::oneLine(host) + " [" + *destination + "]");
    logger_->logMessage("Over a maximum of " + std::to_string(maxHops) + " hops:");
    logger_->logMessage("");

    bool reached = false;
    for (int ttl = 1; ttl <= maxHops && !reached; ++ttl) {
        std::vector<std::string> results;
        std::optional<std::string> hop;
        for (int probe = 0; probe < probesPerHop; ++probe) {
            const ProbeResult result = prober_(*destination, ttl);
            if (result.kind == ProbeResult::Kind::noSocket) {
                // Every further probe would fail the same way: one line with the cause, not
                // thirty rows of failures.
                logger_->logMessage(noSocketLine(result.errorNumber));
                return;
            }
            switch (result.kind) {
            case ProbeResult::Kind::success: {
                hop = result.address;
                char time[64];
                std::snprintf(time, sizeof time, "%.3f ms", result.rtt * 1000);
                results.emplace_back(time);
                if (result.address == *destination) reached = true;
                break;
            }
            case ProbeResult::Kind::timeout: results.emplace_back("*"); break;
            case ProbeResult::Kind::error:
            case ProbeResult::Kind::noSocket: results.emplace_back("!"); break;
            }
        }
        logger_->logMessage(hopLine(ttl, hop, results));
    }
    if (!reached) logger_->logMessage("Destination not reached within " + std::to_string(maxHops) + " hops");
    logger_->logMessage("");
    logger_->logMessage("Trace complete.");
}

std::string SwiftTraceroute::hopLine(int ttl, const std::optional<std::string>& hop,
                                     const std::vector<std::string>& results) {
    char label[16];
    std::snprintf(label, sizeof label, "%2d", ttl);
    std::string line = label;
    if (hop) line += "  " + *hop;
    for (const auto& r : results) line += "  " + r;
    return line;
}

std::string SwiftTraceroute::noSocketLine(int errorNumber) {
    return "Cannot open an ICMP socket (" + std::string(std::strerror(errorNumber)) +
           "): the system does not let this user send ICMP echo requests; the setting net.ipv4.ping_group_range "
           "must include one of the user's groups";
}

std::optional<std::string> SwiftTraceroute::resolveHost(const std::string& host) const {
    if (isIPAddress(host)) return host;

    // The lookup cannot be cancelled: it runs on a worker, and whichever comes first, its
    // answer or the end of the wait, decides the result once; a late answer is dropped.
    struct Pending {
        std::mutex mutex;
        std::condition_variable answered;
        bool completed = false;
        std::optional<std::string> address;
    };
    auto pending = std::make_shared<Pending>();
    TaskExecutor::shared().detach(TaskExecutor::Priority::userInitiated, [pending, lookup = lookup_, logger = logger_,
                                                                          host] {
        std::optional<std::string> address;
        // A failed lookup counts as no answer.
        try {
            address = lookup(host);
        } catch (const std::exception& e) {
            logger->logMessage("Name lookup of " + logValue::oneLine(host) + " failed: " + logValue::oneLine(e.what()));
        } catch (...) {
            logger->logMessage("Name lookup of " + logValue::oneLine(host) + " failed: unknown exception");
        }
        std::lock_guard lock(pending->mutex);
        if (pending->completed) return;
        pending->completed = true;
        pending->address = std::move(address);
        pending->answered.notify_all();
    });
    std::unique_lock lock(pending->mutex);
    if (!pending->answered.wait_for(lock, lookupWait_, [&] { return pending->completed; })) pending->completed = true;
    return pending->address;
}

bool SwiftTraceroute::isIPAddress(std::string_view text) {
    if (text.find(':') != std::string_view::npos) return true;
    // Four groups of one to three digits joined by dots; the values are not checked here.
    int groups = 0;
    size_t i = 0;
    while (true) {
        size_t digits = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4) ++i, ++digits;
        if (digits == 0 || digits > 3) return false;
        ++groups;
        if (i == text.size()) return groups == 4;
        if (text[i] != '.' || groups == 4) return false;
        ++i;
    }
}

SwiftTraceroute::ProbeResult SwiftTraceroute::sendProbe(const std::string& address, int ttl) {
    const auto start = Clock::now();
    // The address first: a text that is no IPv4 address fails the probe wherever it runs.
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    if (::inet_pton(AF_INET, address.c_str(), &destination.sin_addr) != 1) return ProbeResult::error();

    platform::FileDescriptor socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP));
    const int socketError = errno;
    if (!socket) {
        // Running out of descriptors may pass; a refusal (EACCES outside
        // net.ipv4.ping_group_range) or a kernel without ICMP datagram sockets does not.
        const bool passing =
            socketError == EMFILE || socketError == ENFILE || socketError == ENOBUFS || socketError == ENOMEM;
        return passing ? ProbeResult::error() : ProbeResult::noSocket(socketError);
    }
    const int32_t hops = ttl;
    if (::setsockopt(socket.get(), IPPROTO_IP, IP_TTL, &hops, sizeof hops) != 0) return ProbeResult::error();
    const int on = 1;
    if (::setsockopt(socket.get(), IPPROTO_IP, IP_RECVERR, &on, sizeof on) != 0) return ProbeResult::error();

    const auto request = echoRequest();
    if (::sendto(socket.get(), request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&destination),
                 sizeof destination) < 0) {
        return ProbeResult::error();
    }
    // The receive time-out is applied in whole seconds.
    const auto deadline = start + std::chrono::seconds(static_cast<int>(timeout));
    const auto sender = awaitAnswer(socket.get(), deadline);
    const std::chrono::duration<double> rtt = Clock::now() - start;
    if (!sender) return ProbeResult::timeout();
    return ProbeResult::success(*sender, rtt.count());
}

std::optional<std::string> SwiftTraceroute::lookupIPv4(const std::string& host) {
    // A text with a NUL inside would be looked up as its first part only.
    if (host.find('\0') != std::string::npos) return std::nullopt;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return std::nullopt;
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, &::freeaddrinfo);
    for (const addrinfo* a = found; a; a = a->ai_next) {
        if (a->ai_family != AF_INET || a->ai_addrlen < sizeof(sockaddr_in)) continue;
        sockaddr_in address{};
        std::memcpy(&address, a->ai_addr, sizeof address);
        if (auto text = addressText(address)) return text;
    }
    return std::nullopt;
}

}  // namespace vlx
