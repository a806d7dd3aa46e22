/*
 * Checks and builds the values a proxies configuration shares across desktops: integer flags,
 * string hosts and script address, ports in 0-65535, and an exception list of strings.
 */
#include "platform/desktopproxy/ProxyConfigurationValues.h"

#include "platform/INetworkPreferences.h"

namespace vlx::platform {

bool ProxyConfigurationValues::isFlagSet(const nlohmann::json& configuration, const char* key) {
    auto it = configuration.find(key);
    // Only integer JSON numbers count, so a boolean true or a float 1.0 is not a set flag.
    return it != configuration.end() && it->is_number_integer() && it->get<long long>() != 0;
}

bool ProxyConfigurationValues::holdsStorableTypes(const nlohmann::json& configuration) {
    using namespace ProxyKeys;
    // An absent key passes every check; only a present key of the wrong type fails.
    for (const char* key : {httpEnable, httpsEnable, socksEnable, autoConfigEnable, excludeSimpleHostnames}) {
        auto it = configuration.find(key);
        if (it != configuration.end() && !it->is_number_integer()) return false;
    }
    for (const char* key : {httpProxy, httpsProxy, socksProxy, autoConfigURLString}) {
        auto it = configuration.find(key);
        if (it != configuration.end() && !it->is_string()) return false;
    }
    for (const char* key : {httpPort, httpsPort, socksPort}) {
        auto it = configuration.find(key);
        if (it == configuration.end()) continue;
        // The range is checked on long long before any narrowing, so -1 or 70000 is refused.
        if (!it->is_number_integer() || it->get<long long>() < 0 || it->get<long long>() > 65535) return false;
    }
    auto exceptions = configuration.find(exceptionsList);
    if (exceptions != configuration.end()) {
        if (!exceptions->is_array()) return false;
        for (const auto& e : *exceptions) {
            if (!e.is_string()) return false;
        }
    }
    return true;
}

void ProxyConfigurationValues::addProxy(nlohmann::json& configuration, bool manual, const std::string& host, int port,
                                        const char* enableKey, const char* hostKey, const char* portKey) {
    // In manual mode with host "h" and port 0, the flag is 0, yet the host and port are still
    // stored.
    configuration[enableKey] = manual && !host.empty() && port != 0 ? 1 : 0;
    if (!host.empty()) {
        configuration[hostKey] = host;
        configuration[portKey] = port;
    }
}

}  // namespace vlx::platform
