#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vlx::platform {

// How a proxies configuration maps onto the keys of KDE Plasma's "Proxy Settings" group
// and back.
class KdeProxyEntries {
public:
    // KDE's values of the group; an absent key has no entry.
    using Entries = std::map<std::string, std::string>;
    // 0 none, 1 manual, 2 a PAC script: written last when switching on, first when off.
    static constexpr const char* proxyTypeKey = "ProxyType";

    // The proxies configuration KDE's values stand for.
    static nlohmann::json toConfiguration(const Entries& entries);
    // The values to write for a configuration; nothing when KDE cannot hold it.
    static std::optional<Entries> fromConfiguration(const nlohmann::json& configuration);
    // Every key of the group that KDE's proxy settings use.
    static const std::vector<std::string>& settingsKeys();
};

}  // namespace vlx::platform
