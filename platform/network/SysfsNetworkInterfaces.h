#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vlx::platform {

// The machine's network interfaces as the kernel lists them under /sys/class/net, each
// with the kind of network service it carries.
class SysfsNetworkInterfaces {
public:
    struct Interface {
        std::string name;
        int index = 0;
        std::optional<std::string> type;  // an InterfaceType, or nothing for kinds we do not name
    };

    explicit SysfsNetworkInterfaces(std::string root = "/sys/class/net");

    // Every interface in kernel index order; nothing when the folder cannot be read.
    std::optional<std::vector<Interface>> list() const;
    // Whether the interface called name is a Wi-Fi one: the kernel says DEVTYPE=wlan in its
    // uevent, or gives it a "wireless" or "phy80211" entry.
    bool isWireless(const std::string& name) const;
    // Same, or nothing when what would tell cannot be read (as opposed to being absent).
    std::optional<bool> wireless(const std::string& name) const;

private:
    std::optional<std::string> typeOf(const std::string& name) const;
    std::string attribute(const std::string& name, const std::string& file) const;
    // The file's text; "" when it does not exist, nothing when it exists but cannot be read.
    std::optional<std::string> readableAttribute(const std::string& name, const std::string& file) const;

    const std::string root_;
};

}  // namespace vlx::platform
