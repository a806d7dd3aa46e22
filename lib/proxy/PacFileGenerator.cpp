/*
 * Builds the PAC script as text, wraps it in a complete HTTP response, and finds the Wi-Fi IPv4
 * address that the external script names as its proxy. The script is made of the proxyServer and
 * denyRequest variables, two JavaScript arrays written from the constexpr domain lists, and the
 * fixed functions text. The Wi-Fi lookup tells a failed read of the interfaces apart from a
 * machine without Wi-Fi, so a caller can retry instead of caching "none".
 */
#include "proxy/PacFileGenerator.h"

#include <array>
#include <memory>
#include <string_view>

#include <ifaddrs.h>
#include <netdb.h>
#include <sys/socket.h>

#include "core/LocalProxyAddress.h"
#include "platform/network/SysfsNetworkInterfaces.h"

namespace vlx {

namespace {

// 25 cryptocurrency exchanges, the product's own site, a trading-bot service and four
// sites that show the visitor's IP address, in that order.
constexpr std::array<std::string_view, 31> proxyDomains = {
    "binance.com",    "coinbase.com", "kraken.com",   "bybit.com",
    "okx.com",        "kucoin.com",   "bitfinex.com", "bitstamp.net",
    "gate.io",        "htx.com",      "mexc.com",     "bitget.com",
    "gemini.com",     "crypto.com",   "bitmex.com",   "deribit.com",
    "poloniex.com",   "upbit.com",    "bithumb.com",  "bitflyer.com",
    "coincheck.com",  "bingx.com",    "phemex.com",   "whitebit.com",
    "bitmart.com",    "vantrel.com",  "3commas.io",   "whatismyipaddress.com",
    "whatismyip.com", "ipinfo.io",    "ifconfig.me",
};

// Invented names of sites to block.
constexpr std::array<std::string_view, 3> blockedDomains = {
    "blocked-casino.example",
    "blocked-tracker.example",
    "blocked-phishing.example",
};

// Writes a JavaScript array literal with one quoted domain per line and a comma after every one
// but the last; with emptyLineBeforeEnd a blank line comes before the closing bracket.
void appendList(std::string& out, const char* name, const auto& domains, bool emptyLineBeforeEnd) {
    out += "var ";
    out += name;
    out += " = [\n";
    for (size_t i = 0; i < domains.size(); ++i) {
        out += "    \"";
        out += domains[i];
        out += i + 1 < domains.size() ? "\",\n" : "\"\n";
    }
    if (emptyLineBeforeEnd) out += "\n";
    out += "];\n";
}

// isSubdomain matches the domain itself or any name ending in a dot plus the domain: for host
// "api.x.com" and domain "x.com" it compares the last six characters with ".x.com".
// FindProxyForURL checks literal IPv4 hosts first, so they go to the proxy before the blocked list
// is looked at.
constexpr std::string_view functions = R"(function isIpAddress(host) {
    // Regular expression for IPv4
    var ipv4Regex = /^(\d{1,3}\.){3}\d{1,3}$/;
    return ipv4Regex.test(host);
}


function isSubdomain(host, domain) {
    return host.length === domain.length ? host === domain : 
           host.substring(host.length - domain.length - 1) === "." + domain;
}


function FindProxyForURL(url, host) {
    if (isIpAddress(host)) {
        return proxyServer;
    }

    for (var i = 0; i < blockedDomains.length; i++) {
        if (isSubdomain(host, blockedDomains[i])) {
            return denyRequest;
        }
    }

    for (var i = 0; i < proxyDomains.length; i++) {
        if (isSubdomain(host, proxyDomains[i])) {
            return proxyServer;
        }
    }

    return "DIRECT";
})";

}  // namespace

std::string PacFileGenerator::generatePacContent(const std::string& host, int port) {
    std::string out;
    out.reserve(2048);
    out += "var proxyServer = \"PROXY " + host + ":" + std::to_string(port) + "\";\n";
    out += "\n";
    out += "var denyRequest = \"PROXY 127.0.0.1:9\";\n";
    out += "\n\n";
    appendList(out, "proxyDomains", proxyDomains, true);
    out += "\n\n";
    appendList(out, "blockedDomains", blockedDomains, false);
    out += "\n\n";
    out += functions;
    return out;
}

std::string PacFileGenerator::generateLocalPacContent(int port) {
    return generatePacContent(std::string(LocalProxyAddress::host), port);
}

std::optional<std::string> PacFileGenerator::getWiFiIPAddress() { return getWiFiIPAddress("/sys/class/net"); }

std::optional<std::string> PacFileGenerator::getWiFiIPAddress(const std::string& sysClassNet) {
    return lookUpWiFiIPAddress(sysClassNet).address;
}

PacFileGenerator::WiFiAddressLookup PacFileGenerator::lookUpWiFiIPAddress(const std::string& sysClassNet) {
    const platform::SysfsNetworkInterfaces interfaces(sysClassNet);
    ifaddrs* list = nullptr;
    // A failed listing counts as unreadable rather than as no Wi-Fi, so the caller reads again
    // later.
    if (::getifaddrs(&list) != 0) return {.readable = false, .address = std::nullopt};
    const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owner(list, &::freeifaddrs);
    WiFiAddressLookup result;
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || !entry->ifa_name || entry->ifa_addr->sa_family != AF_INET) continue;
        // No value means the interface's kind could not be read; that ends the whole lookup as
        // unreadable, even when an address was already found.
        const auto wireless = interfaces.wireless(entry->ifa_name);
        // An interface whose kind cannot be read may be the Wi-Fi one.
        if (!wireless) return {.readable = false, .address = std::nullopt};
        if (!*wireless) continue;
        char host[NI_MAXHOST] = {};
        // A failed conversion counts as no address rather than an empty one.
        if (::getnameinfo(entry->ifa_addr, sizeof(sockaddr_in), host, sizeof host, nullptr, 0, NI_NUMERICHOST) == 0 &&
            host[0] != '\0') {
            result.address = host;
        }
    }
    return result;
}

std::string PacFileGenerator::generatePacHttpResponse(const std::string& pacContent) {
    // Content-Length is the script's size in bytes, e.g. "Content-Length: 1500" for a 1,500-byte
    // script.
    return "HTTP/1.1 200 OK\r\n"
           "Content-Type: application/x-ns-proxy-autoconfig\r\n"
           "Content-Length: " +
           std::to_string(pacContent.size()) +
           "\r\n"
           "Connection: close\r\n"
           "\r\n" +
           pacContent;
}

}  // namespace vlx
