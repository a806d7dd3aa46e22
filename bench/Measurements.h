#pragma once

#include <optional>
#include <string>

#include <sys/types.h>

namespace vlx::bench {

// What one wrk run through a proxy saw.
struct RequestStats {
    bool ran = false;  // wrk ran and printed its summary
    unsigned long long requests = 0;
    unsigned long long non2xx = 0;     // answers whose status was not 2xx
    unsigned long long wrongBody = 0;  // 2xx answers whose body was not the expected one
    unsigned long long connectErrors = 0, readErrors = 0, writeErrors = 0, timeouts = 0;
    double seconds = 0;
    double perSecond = 0;
    double p50Micros = 0;
    double p99Micros = 0;
    double proxyCpuMicrosPerRequest = 0;  // CPU time of the proxy process per answer; 0: not measured

    // A rate only counts when every answer was a 2xx with the expected body and no
    // connection failed to open or timed out; read and write errors (a proxy closing a
    // connection after an answer) cost the requests they lose and are printed beside it.
    bool valid() const {
        return ran && requests > 0 && non2xx == 0 && wrongBody == 0 && connectErrors == 0 && timeouts == 0;
    }
    // Why the run is not valid, or "".
    std::string invalidReason() const;
};

struct RequestLoad {
    int entryPort = 0;          // where wrk connects: a proxy, or the remote itself
    std::string url;            // absolute URI of the request line
    std::string authorization;  // a Proxy-Authorization value wrk sends itself, or empty
    std::string expectedBody;   // what every answer must carry
    int threads = 4;
    int connections = 64;
    int seconds = 3;
};

// Small absolute-URI GETs of load.url through the proxy at load.entryPort, measured by wrk
// with keep-alive connections; every answer's status is counted. proxyPid: the process
// whose CPU time is charged to the requests, or 0.
RequestStats measureRequests(const RequestLoad& load, pid_t proxyPid, const std::string& workFolder);

// CPU time (user and system) used so far by process pid, in seconds.
double cpuSeconds(pid_t pid);

// Bytes per second received through `tunnels` parallel CONNECT tunnels to the bulk source
// at 127.0.0.1:bulkPort, each reading for `seconds`. authorizationLine: a whole header
// line the client sends itself, or empty.
double measureTunnels(int entryPort, const std::string& authorizationLine, int bulkPort, int tunnels, double seconds);

struct IdleStats {
    int held = 0;
    std::optional<double> kibPerTunnel;  // none when too few tunnels were held to take the slope
};

// Opens up to `count` idle CONNECT tunnels (to port 9, which the fast upstream holds
// without a target) through the local proxy with process id proxyPid, within `seconds`;
// reports how many it held and its resident memory per tunnel.
IdleStats measureIdleTunnels(int entryPort, pid_t proxyPid, int count, double seconds);

// Resident memory of process pid in bytes.
size_t residentBytes(pid_t pid);

}  // namespace vlx::bench
