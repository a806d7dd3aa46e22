#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vlx::platform {

// The desktop's proxy values as GNOME holds them, and the proxies configuration they
// stand for.
struct GnomeProxyValues {
    std::string mode = "none";
    std::string autoconfigUrl;
    std::vector<std::string> ignoreHosts;
    std::string httpHost;
    int httpPort = 0;
    std::string httpsHost;
    int httpsPort = 0;
    std::string socksHost;
    int socksPort = 0;
    bool operator==(const GnomeProxyValues&) const = default;

    // The proxies configuration GNOME's values stand for, and back; nothing when GNOME
    // cannot hold the configuration.
    static nlohmann::json toConfiguration(const GnomeProxyValues& values);
    static std::optional<GnomeProxyValues> fromConfiguration(const nlohmann::json& configuration);
};

}  // namespace vlx::platform
