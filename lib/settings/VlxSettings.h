#pragma once

#include <memory>
#include <string>

#include "settings/SystemTrafficForwarding.h"

namespace vlx {

// The store stays out of this header, so that a reader of the settings need not see the
// platform layer.
namespace platform {
class IUserDefaults;
}

// A typed view of the persisted settings. Nothing is cached: every read asks the store
// and every write goes to it at once, so two objects always agree.
class VlxSettings {
public:
    static constexpr int defaultPort = 40440;

    // Over the user's standard store.
    VlxSettings();
    explicit VlxSettings(std::shared_ptr<platform::IUserDefaults> userDefaults);
    static std::shared_ptr<VlxSettings> load();

    std::string credentialsLink() const;
    void setCredentialsLink(const std::string& link);
    // The local port; 40440 when nothing usable is stored (absent, 0, or outside 1-65535).
    int port() const;
    void setPort(long long port);
    SystemTrafficForwarding systemTrafficForwarding() const;
    void setSystemTrafficForwarding(SystemTrafficForwarding mode);
    bool autostart() const;
    void setAutostart(bool enabled);
    bool autoConnect() const;
    void setAutoConnect(bool enabled);

    // Asks the store to flush; values written before are already visible to every reader.
    void save();

    struct Keys {
        static constexpr const char* credentialsLink = "VLX_CredentialsLink";
        static constexpr const char* port = "VLX_Port";
        static constexpr const char* systemTrafficForwarding = "VLX_SystemTrafficForwarding";
        static constexpr const char* autostart = "VLX_Autostart";
        static constexpr const char* autoConnect = "VLX_AutoConnect";
    };

private:
    const std::shared_ptr<platform::IUserDefaults> userDefaults_;
};

}  // namespace vlx
