#pragma once

#include <string>

#include <sys/types.h>

namespace vlx::bench {

struct RequestStats {
    double perSecond = 0;
    double p50Micros = 0;
    double p90Micros = 0;
    bool clean = false;  // every answer was a 2xx and no socket failed
};

// Small proxy-form GETs of url through the proxy at entryPort, measured by wrk with
// `connections` keep-alive connections for `seconds`. authorization: a Proxy-Authorization
// value the client sends itself, or empty.
RequestStats measureRequests(int entryPort, const std::string& url, const std::string& authorization,
                             int connections, double seconds, const std::string& workFolder);

// Bytes per second received through `tunnels` parallel CONNECT tunnels to the bulk source
// at 127.0.0.1:bulkPort, each reading for `seconds`. authorizationLine: a whole header
// line the client sends itself, or empty.
double measureTunnels(int entryPort, const std::string& authorizationLine, int bulkPort, int tunnels, double seconds);

struct IdleStats {
    int held = 0;
    double kibPerTunnel = 0;
};

// Opens up to `count` idle CONNECT tunnels (to port 9, which the fast upstream holds
// without a target) through the local proxy with process id proxyPid, within `seconds`;
// reports how many it held and its resident memory per tunnel.
IdleStats measureIdleTunnels(int entryPort, pid_t proxyPid, int count, double seconds);

// Resident memory of process pid in bytes.
size_t residentBytes(pid_t pid);

} // namespace vlx::bench
