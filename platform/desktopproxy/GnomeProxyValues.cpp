/*
 * Maps between GNOME's proxy values and the proxies configuration JSON keyed by ProxyKeys. GNOME's
 * values are the mode, autoconfig URL, ignored hosts, and a host and port for each of http, https
 * and socks. toConfiguration builds the JSON through ProxyConfigurationValues::addProxy.
 * fromConfiguration first rejects JSON that is not an object or fails holdsStorableTypes. It then
 * chooses a mode from the enable flags and fills each kind's host and port through proxyFor.
 */
#include "platform/desktopproxy/GnomeProxyValues.h"

#include "platform/INetworkPreferences.h"
#include "platform/desktopproxy/ProxyConfigurationValues.h"

namespace vlx::platform {

namespace {

std::string stringOr(const nlohmann::json& configuration, const char* key) {
    auto it = configuration.find(key);
    // A missing key gives an empty string.
    return it != configuration.end() ? it->get<std::string>() : std::string();
}

int portOr(const nlohmann::json& configuration, const char* key) {
    auto it = configuration.find(key);
    // A missing key gives port 0.
    return it != configuration.end() ? it->get<int>() : 0;
}

// The host and port GNOME is to hold for one proxy kind: a disabled kind holds none,
// since GNOME uses every kind whose host is set while the mode is manual.
void proxyFor(const nlohmann::json& configuration, const char* enable, const char* host, const char* port,
              std::string& hostOut, int& portOut) {
    if (ProxyConfigurationValues::isFlagSet(configuration, enable)) {
        hostOut = stringOr(configuration, host);
        portOut = portOr(configuration, port);
    } else {
        hostOut.clear();
        portOut = 0;
    }
}

}  // namespace

nlohmann::json GnomeProxyValues::toConfiguration(const GnomeProxyValues& values) {
    using namespace ProxyKeys;
    // Only "manual" counts; under "auto" or "none" every kind is passed to addProxy with manual
    // false.
    const bool manual = values.mode == "manual";
    nlohmann::json configuration = nlohmann::json::object();
    ProxyConfigurationValues::addProxy(configuration, manual, values.httpHost, values.httpPort, httpEnable, httpProxy,
                                       ProxyKeys::httpPort);
    ProxyConfigurationValues::addProxy(configuration, manual, values.httpsHost, values.httpsPort, httpsEnable,
                                       httpsProxy, ProxyKeys::httpsPort);
    ProxyConfigurationValues::addProxy(configuration, manual, values.socksHost, values.socksPort, socksEnable,
                                       socksProxy, ProxyKeys::socksPort);
    // Every mode other than "auto" gives 0.
    configuration[autoConfigEnable] = values.mode == "auto" ? 1 : 0;
    if (!values.autoconfigUrl.empty()) configuration[autoConfigURLString] = values.autoconfigUrl;
    // Written even when the list is empty.
    configuration[exceptionsList] = values.ignoreHosts;
    return configuration;
}

std::optional<GnomeProxyValues> GnomeProxyValues::fromConfiguration(const nlohmann::json& configuration) {
    using namespace ProxyKeys;
    if (!configuration.is_object() || !ProxyConfigurationValues::holdsStorableTypes(configuration)) return std::nullopt;
    GnomeProxyValues values;
    // Auto wins over manual: with both autoConfigEnable and httpEnable set the mode is "auto",
    // though proxyFor below still fills the http host and port.
    if (ProxyConfigurationValues::isFlagSet(configuration, autoConfigEnable)) {
        values.mode = "auto";
    } else if (ProxyConfigurationValues::isFlagSet(configuration, httpEnable) ||
               ProxyConfigurationValues::isFlagSet(configuration, httpsEnable) ||
               ProxyConfigurationValues::isFlagSet(configuration, socksEnable)) {
        // Any single enabled kind makes the mode manual.
        values.mode = "manual";
    } else {
        values.mode = "none";
    }
    values.autoconfigUrl = stringOr(configuration, autoConfigURLString);
    // Left out: ExcludeSimpleHostnames. GNOME has no switch for host names without a dot,
    // and ignore-hosts cannot express "any such name" (it takes names, "*.domain" and
    // addresses with a netmask only).
    auto exceptions = configuration.find(exceptionsList);
    if (exceptions != configuration.end()) values.ignoreHosts = exceptions->get<std::vector<std::string>>();
    // Each kind's own enable flag decides whether its host and port are kept, independent of the
    // mode chosen above.
    proxyFor(configuration, httpEnable, httpProxy, ProxyKeys::httpPort, values.httpHost, values.httpPort);
    proxyFor(configuration, httpsEnable, httpsProxy, ProxyKeys::httpsPort, values.httpsHost, values.httpsPort);
    proxyFor(configuration, socksEnable, socksProxy, ProxyKeys::socksPort, values.socksHost, values.socksPort);
    return values;
}

}  // namespace vlx::platform
