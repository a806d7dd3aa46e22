#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ILogger.h"

namespace vlx {

// Writes a traceroute to one host into the application log: ICMP echo requests with a
// growing time-to-live, one report line per time-to-live.
class SwiftTraceroute {
public:
    // The outcome of one probe.
    struct ProbeResult {
        // noSocket: no ICMP socket could be opened, so no probe can ever be sent.
        enum class Kind { success, timeout, error, noSocket };
        Kind kind = Kind::error;
        std::string address;  // the sender, dotted IPv4 text (success only)
        double rtt = 0;       // seconds from the start of the probe to the answer (success only)
        int errorNumber = 0;  // why the socket could not be opened (noSocket only)

        static ProbeResult success(std::string address, double rtt) { return {Kind::success, std::move(address), rtt}; }
        static ProbeResult timeout() { return {Kind::timeout, {}, 0}; }
        static ProbeResult error() { return {Kind::error, {}, 0}; }
        static ProbeResult noSocket(int errorNumber) { return {Kind::noSocket, {}, 0, errorNumber}; }
    };
    // Sends one probe to a destination's dotted IPv4 text with a time-to-live; blocks until it ends.
    using Prober = std::function<ProbeResult(const std::string& address, int ttl)>;
    // Turns a host name into dotted IPv4 text, or none; may block for long.
    using NameLookup = std::function<std::optional<std::string>(const std::string& host)>;

    static constexpr int maxHops = 30;
    static constexpr double timeout = 3.0;
    static constexpr int probesPerHop = 3;
    static constexpr std::chrono::milliseconds resolutionTimeout{5000};

    explicit SwiftTraceroute(std::shared_ptr<ILogger> logger);
    // Replaces the ICMP probe, the name lookup and the wait for it (tests); an empty
    // function keeps the real one.
    SwiftTraceroute(std::shared_ptr<ILogger> logger, Prober prober, NameLookup lookup,
                    std::chrono::milliseconds lookupWait);

    // Returns at once; the trace runs on a task of its own, which keeps a copy of this
    // tracer, and completion is posted to the main queue once after the last report line.
    void traceRoute(const std::string& host, std::function<void()> completion) const;

    // The whole trace on the calling thread: resolves, probes and logs the report.
    void performTraceroute(const std::string& host) const;

private:
    std::optional<std::string> resolveHost(const std::string& host) const;
    static bool isIPAddress(std::string_view text);
    static ProbeResult sendProbe(const std::string& address, int ttl);
    static std::optional<std::string> lookupIPv4(const std::string& host);
    static std::string hopLine(int ttl, const std::optional<std::string>& hop, const std::vector<std::string>& results);
    // The one report line when no ICMP socket can be opened.
    static std::string noSocketLine(int errorNumber);

    std::shared_ptr<ILogger> logger_;
    Prober prober_;
    NameLookup lookup_;
    std::chrono::milliseconds lookupWait_;
};

}  // namespace vlx
