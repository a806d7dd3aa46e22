#pragma once

#include <optional>
#include <string>

namespace vlx {

// The PAC script of the local proxy and the HTTP answer that carries it. The script sends
// the listed domains (and their subdomains) and literal IPv4 hosts to the local proxy,
// the blocked placeholder domains to "PROXY 127.0.0.1:9", and everything else direct.
class PacFileGenerator {
public:
    // What a look for the Wi-Fi address found. Not readable when the interfaces or their
    // kinds could not be read (e.g. out of descriptors): then "no Wi-Fi" is not known.
    struct WiFiAddressLookup {
        bool readable = true;
        std::optional<std::string> address;
    };

    PacFileGenerator() = default;

    // The script with "PROXY <host>:<port>" as its proxy; host is inserted unchanged.
    static std::string generatePacContent(const std::string& host, int port);
    // The script for 127.0.0.1.
    static std::string generateLocalPacContent(int port);
    // The IPv4 address of the machine's Wi-Fi interface (the last one listed), if any.
    static std::optional<std::string> getWiFiIPAddress();
    // Same, judging "is Wi-Fi" by the interface folders under sysClassNet (normally
    // "/sys/class/net").
    static std::optional<std::string> getWiFiIPAddress(const std::string& sysClassNet);
    // Same, telling a failed read apart from a machine without Wi-Fi.
    static WiFiAddressLookup lookUpWiFiIPAddress(const std::string& sysClassNet);
    // "HTTP/1.1 200 OK", the PAC content type, the exact Content-Length, "Connection:
    // close", an empty line, then the script.
    static std::string generatePacHttpResponse(const std::string& pacContent);
};

}  // namespace vlx
