#include "platform/desktopproxy/KdeProxyEntries.h"

#include <algorithm>
#include <cctype>
#include <sstream>

#include "platform/INetworkPreferences.h"
#include "platform/desktopproxy/ProxyConfigurationValues.h"

namespace vlx::platform {

namespace {

// The names of KDE's keys in the group; ProxyType comes from the header.
const char* const httpProxyKey = "httpProxy";
const char* const httpsProxyKey = "httpsProxy";
const char* const socksProxyKey = "socksProxy";
const char* const configScriptKey = "Proxy Config Script";
const char* const noProxyForKey = "NoProxyFor";
const char* const reversedExceptionKey = "ReversedException";

// KDE writes a proxy as its URL, a space and the port: "http://127.0.0.1 40440".
std::string proxyEntry(const nlohmann::json& configuration, const char* enable, const char* host, const char* port,
                       const char* scheme) {
    // A switched-off proxy or a proxy without a host gets an empty entry, which clears that key in
    // KDE.
    if (!ProxyConfigurationValues::isFlagSet(configuration, enable)) return {};
    auto hostIt = configuration.find(host);
    auto portIt = configuration.find(port);
    std::string name = hostIt != configuration.end() ? hostIt->get<std::string>() : std::string();
    if (name.empty()) return {};
    if (name.find(':') != std::string::npos) name = "[" + name + "]";
    // A missing port is written as 0. The types were checked by holdsOnlyStorableValues before
    // this runs, so get cannot meet a wrong type here.
    const int number = portIt != configuration.end() ? portIt->get<int>() : 0;
    return std::string(scheme) + "://" + name + " " + std::to_string(number);
}

// Host and port of a proxy entry in KDE's form, or in the older "scheme://host:port/".
std::pair<std::string, int> parseProxyEntry(std::string entry) {
    // If the text is only blanks, find_first_not_of gives npos and the first erase empties it.
    auto trim = [](std::string& s) {
        s.erase(0, s.find_first_not_of(" \t"));
        s.erase(s.find_last_not_of(" \t") + 1);
    };
    trim(entry);
    // The scheme is dropped whatever it is: only host and port are kept.
    if (auto scheme = entry.find("://"); scheme != std::string::npos) entry.erase(0, scheme + 3);
    std::string host = entry, port;
    if (auto space = entry.find_last_of(" \t"); space != std::string::npos) {
        host = entry.substr(0, space);
        port = entry.substr(space + 1);
        trim(host);
    } else {
        // "host:port" or "[address]:port"; a bare IPv6 address has colons but no port.
        const auto close = entry.find(']');
        const auto colon = entry.rfind(':');
        // With brackets, the port colon must come after ']': "[::1]:8080/" gives "[::1]" and
        // "8080". Without brackets, a colon counts only if it is the single one, so a bare "::1"
        // keeps its colons and gets port 0.
        const bool hasPort =
            colon != std::string::npos && (close != std::string::npos ? colon > close : entry.find(':') == colon);
        if (hasPort) {
            host = entry.substr(0, colon);
            port = entry.substr(colon + 1);
        }
    }
    while (!host.empty() && host.back() == '/') host.pop_back();
    while (!port.empty() && port.back() == '/') port.pop_back();
    // Brackets are removed so the host is stored bare; proxyEntry adds them again when it writes.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    int number = 0;
    // Only up to five plain digits are parsed, so stoi cannot overflow or throw. "70000", "80a" or
    // an empty port all become 0.
    if (!port.empty() && port.size() <= 5 &&
        std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c) != 0; })) {
        number = std::stoi(port);
        if (number > 65535) number = 0;
    }
    return {host, number};
}

// Parses one KDE entry and stores its enable flag, host and port under the given keys.
void addProxy(nlohmann::json& configuration, bool manual, const std::string& entry, const char* enable,
              const char* hostKey, const char* portKey) {
    auto [host, port] = parseProxyEntry(entry);
    ProxyConfigurationValues::addProxy(configuration, manual, host, port, enable, hostKey, portKey);
}

// Values KDE can store: those of any desktop, and exceptions without the comma that
// separates them.
bool holdsOnlyStorableValues(const nlohmann::json& configuration) {
    // After the type check, exceptions is known to be an array of strings, so get in the loop
    // below cannot throw.
    if (!ProxyConfigurationValues::holdsStorableTypes(configuration)) return false;
    auto exceptions = configuration.find(ProxyKeys::exceptionsList);
    if (exceptions == configuration.end()) return true;
    for (const auto& e : *exceptions) {
        if (e.get<std::string>().find(',') != std::string::npos) return false;
    }
    return true;
}

}  // namespace

const std::vector<std::string>& KdeProxyEntries::settingsKeys() {
    // Built once on first call. It also lists ftpProxy and ProxyUrlDisplayFlags, which neither
    // conversion reads or writes.
    static const std::vector<std::string> keys{proxyTypeKey,  httpProxyKey,         httpsProxyKey,
                                               "ftpProxy",    socksProxyKey,        configScriptKey,
                                               noProxyForKey, reversedExceptionKey, "ProxyUrlDisplayFlags"};
    return keys;
}

nlohmann::json KdeProxyEntries::toConfiguration(const Entries& entries) {
    using namespace ProxyKeys;
    auto valueOf = [&](const char* key) {
        auto it = entries.find(key);
        return it != entries.end() ? it->second : std::string();
    };
    // stoi throws on an empty or non-numeric value. Text with a numeric prefix, such as "1x",
    // still parses as 1.
    int type = 0;
    try {
        type = std::stoi(valueOf(proxyTypeKey));
    } catch (const std::exception&) {
        type = 0;  // absent or not a number: KDE's own default, no proxy
    }
    // With a type other than 1, proxies keep their host and port but all stay switched off.
    const bool manual = type == 1;
    nlohmann::json configuration = nlohmann::json::object();
    addProxy(configuration, manual, valueOf(httpProxyKey), httpEnable, httpProxy, httpPort);
    addProxy(configuration, manual, valueOf(httpsProxyKey), httpsEnable, httpsProxy, httpsPort);
    addProxy(configuration, manual, valueOf(socksProxyKey), socksEnable, socksProxy, socksPort);
    configuration[autoConfigEnable] = type == 2 ? 1 : 0;
    if (auto script = valueOf(configScriptKey); !script.empty()) configuration[autoConfigURLString] = script;
    std::vector<std::string> exceptions;
    std::stringstream list(valueOf(noProxyForKey));
    std::string item;
    // " a, ,b " gives ["a", "b"]: each item is trimmed and empty ones are dropped.
    while (std::getline(list, item, ',')) {
        item.erase(0, item.find_first_not_of(" \t"));
        item.erase(item.find_last_not_of(" \t") + 1);
        if (!item.empty()) exceptions.push_back(item);
    }
    configuration[exceptionsList] = exceptions;
    return configuration;
}

std::optional<KdeProxyEntries::Entries> KdeProxyEntries::fromConfiguration(const nlohmann::json& configuration) {
    using namespace ProxyKeys;
    if (!configuration.is_object() || !holdsOnlyStorableValues(configuration)) return std::nullopt;
    Entries entries;
    std::string type = "0";
    // A PAC script outranks manual proxies: with autoConfigEnable set, the type is 2 whatever the
    // proxy flags say.
    if (ProxyConfigurationValues::isFlagSet(configuration, autoConfigEnable)) {
        type = "2";
    } else if (ProxyConfigurationValues::isFlagSet(configuration, httpEnable) ||
               ProxyConfigurationValues::isFlagSet(configuration, httpsEnable) ||
               ProxyConfigurationValues::isFlagSet(configuration, socksEnable)) {
        type = "1";
    }
    entries[proxyTypeKey] = type;
    entries[httpProxyKey] = proxyEntry(configuration, httpEnable, httpProxy, httpPort, "http");
    entries[httpsProxyKey] = proxyEntry(configuration, httpsEnable, httpsProxy, httpsPort, "http");
    entries[socksProxyKey] = proxyEntry(configuration, socksEnable, socksProxy, socksPort, "socks");
    auto url = configuration.find(autoConfigURLString);
    entries[configScriptKey] = url != configuration.end() ? url->get<std::string>() : std::string();
    std::string exceptions;
    if (auto list = configuration.find(exceptionsList); list != configuration.end()) {
        // Joined with bare commas, ["a", "b"] gives "a,b". This is the separator that
        // toConfiguration splits on.
        for (const auto& e : *list) exceptions += (exceptions.empty() ? "" : ",") + e.get<std::string>();
    }
    entries[noProxyForKey] = exceptions;
    // A reversed list would send only the exceptions through the proxy.
    if (type == "1") entries[reversedExceptionKey] = "false";
    return entries;
}

}  // namespace vlx::platform
