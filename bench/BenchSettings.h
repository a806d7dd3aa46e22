#pragma once

#include <string>

#include "SlowReaders.h"

namespace vlx::bench {

// The credentials every contender in front of the remote proxy adds, and the remote demands.
inline constexpr const char* user = "user";
inline constexpr const char* password = "pass";
inline constexpr const char* basicValue = "Basic dXNlcjpwYXNz";  // user:pass
inline const std::string authorizationLine = std::string("Proxy-Authorization: ") + basicValue + "\r\n";

inline constexpr int idleTunnelGoal = 10000;
inline constexpr const char* originBody = "ok";
inline constexpr double kib = 1024, mib = 1024 * 1024;
// The local proxy's process-wide budget for buffered bytes, and what each connection
// pair may cost besides (the idle-tunnel goal).
inline constexpr double bufferBudget = 64 * mib;
inline constexpr double pairAllowance = 16 * kib;

// How large and long one bench run is.
struct Settings {
    bool smoke = false;
    int loadThreads = 4;
    int loadConnections = 64;
    int requestSeconds = 4;
    int latencySeconds = 2;
    double tunnelSeconds = 3;
    int idleTunnels = idleTunnelGoal;
    double idleSeconds = 60;
    int nginxWorkers = 4;
    SlowReaderLoad slowReaders;
    // Each proxy's descriptor limit: two per tunnel, raised where the system allows.
    int descriptorLimit = 20000;
    // Threads of the local proxy (one event loop per core it may run on); peers that can
    // run several get as many.
    int proxyThreads = 1;

    static Settings full() { return {}; }
    // A tiny run that only shows the harness works.
    static Settings smokeRun();
};

inline Settings Settings::smokeRun() {
    Settings s;
    s.smoke = true;
    s.loadConnections = 8;
    s.requestSeconds = 1;
    s.latencySeconds = 1;
    s.tunnelSeconds = 0.3;
    s.idleTunnels = 200;
    s.idleSeconds = 10;
    s.nginxWorkers = 1;
    s.slowReaders = {50, 4096, 1, 1};
    return s;
}

}  // namespace vlx::bench
