/*
 * Lists network interfaces from a sysfs class folder and gives each one a kind from its files: the
 * DEVTYPE in uevent, tun_flags, the link type and the wireless markers. list() walks the folder,
 * reads each interface's index and kind, and sorts by index. Attribute reads tell a missing file,
 * which gives "", apart from one that cannot be checked or opened, which gives nothing.
 */
#include "platform/network/SysfsNetworkInterfaces.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/INetworkPreferences.h"

namespace vlx::platform {

namespace {
// Kernel link types (ARPHRD_*) and tun flags that decide a service's kind.
constexpr long arphrdEther = 1;
constexpr long arphrdPpp = 512;
constexpr long arphrdLoopback = 772;
constexpr unsigned long iffTun = 0x0001;

// Text that cannot be parsed or is out of range gives the fallback; leading digits count, so
// "12abc" gives 12.
long toLong(const std::string& text, int base, long fallback) {
    try {
        size_t used = 0;
        long value = std::stol(text, &used, base);
        return used > 0 ? value : fallback;
    } catch (const std::exception&) {
        return fallback;
    }
}

// Returns the value of the DEVTYPE= line, for example "wlan" for DEVTYPE=wlan, and "" when there
// is no such line.
std::string devType(const std::string& uevent) {
    std::istringstream in(uevent);
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with("DEVTYPE=")) return line.substr(8);
    }
    return "";
}
}  // namespace

SysfsNetworkInterfaces::SysfsNetworkInterfaces(std::string root) : root_(std::move(root)) {}

// Flattens readableAttribute(): unreadable and missing files both become "".
std::string SysfsNetworkInterfaces::attribute(const std::string& name, const std::string& file) const {
    return readableAttribute(name, file).value_or("");
}

std::optional<std::string> SysfsNetworkInterfaces::readableAttribute(const std::string& name,
                                                                     const std::string& file) const {
    namespace fs = std::filesystem;
    const std::string path = root_ + "/" + name + "/" + file;
    std::error_code ec;
    const bool exists = fs::exists(path, ec);
    if (ec) return std::nullopt;
    if (!exists) return "";
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

std::optional<std::string> SysfsNetworkInterfaces::typeOf(const std::string& name) const {
    namespace fs = std::filesystem;
    std::error_code ec;
    const std::string kind = devType(attribute(name, "uevent"));
    const std::string tunFlags = attribute(name, "tun_flags");
    const long linkType = toLong(attribute(name, "type"), 10, -1);

    // The tests run in order and the first match wins, so a wireguard device is a VPN whatever its
    // link type.
    if (kind == "wireguard") return InterfaceType::vpn;
    // A tap device is an Ethernet segment (virtual machines use them too); only tun is a VPN.
    if (!tunFlags.empty() && (static_cast<unsigned long>(toLong(tunFlags, 16, 0)) & iffTun)) {
        return InterfaceType::vpn;
    }
    if (kind == "xfrm" || name.starts_with("ipsec")) return InterfaceType::ipsec;
    if (linkType == arphrdPpp) return InterfaceType::ppp;
    // Wireless is tested before the link-type checks, so a wireless interface with link type 1 is
    // not taken as Ethernet.
    if (isWireless(name)) return InterfaceType::ieee80211;
    if (linkType == arphrdLoopback) return InterfaceType::loopback;
    if (linkType == arphrdEther) return InterfaceType::ethernet;
    // Any other link type has no kind.
    return std::nullopt;
}

bool SysfsNetworkInterfaces::isWireless(const std::string& name) const { return wireless(name).value_or(false); }

std::optional<bool> SysfsNetworkInterfaces::wireless(const std::string& name) const {
    namespace fs = std::filesystem;
    // Either marker folder proves wireless; a failed existence check gives nothing rather than
    // false, and so does an unreadable uevent.
    for (const char* mark : {"wireless", "phy80211"}) {
        std::error_code ec;
        if (fs::exists(root_ + "/" + name + "/" + mark, ec)) return true;
        if (ec) return std::nullopt;
    }
    const auto uevent = readableAttribute(name, "uevent");
    if (!uevent) return std::nullopt;
    return devType(*uevent) == "wlan";
}

std::optional<std::vector<SysfsNetworkInterfaces::Interface>> SysfsNetworkInterfaces::list() const {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::directory_iterator it(root_, ec);
    if (ec) return std::nullopt;
    std::vector<Interface> interfaces;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return std::nullopt;
        std::string name = it->path().filename().string();
        // Interfaces are folders; files such as "bonding_masters" are not.
        if (name.empty() || name[0] == '.' || !it->is_directory(ec)) continue;
        Interface entry;
        entry.name = name;
        // A missing or unparseable ifindex gives 0, which sorts first.
        entry.index = static_cast<int>(toLong(attribute(name, "ifindex"), 10, 0));
        entry.type = typeOf(name);
        interfaces.push_back(std::move(entry));
    }
    // Equal indexes fall back to name order, so the result does not depend on the order of the
    // folder listing.
    std::sort(interfaces.begin(), interfaces.end(), [](const Interface& a, const Interface& b) {
        return a.index != b.index ? a.index < b.index : a.name < b.name;
    });
    return interfaces;
}

}  // namespace vlx::platform
