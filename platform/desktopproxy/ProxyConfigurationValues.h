#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace vlx::platform {

// The rules a desktop's proxy settings share for the values of a proxies configuration.
class ProxyConfigurationValues {
public:
    // Whether key holds a non-zero integer.
    static bool isFlagSet(const nlohmann::json& configuration, const char* key);
    // Whether every known key holds its type: integer flags, strings for hosts and the
    // script address, ports in 0-65535, and an array of strings for the exceptions.
    static bool holdsStorableTypes(const nlohmann::json& configuration);
    // Sets one proxy's enable flag (on only in manual mode with a host and a port) and,
    // when there is a host, its host and port.
    static void addProxy(nlohmann::json& configuration, bool manual, const std::string& host, int port,
                         const char* enableKey, const char* hostKey, const char* portKey);
};

}  // namespace vlx::platform
