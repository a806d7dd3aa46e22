#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/INetworkPreferences.h"
#include "platform/desktopproxy/GnomeProxyValues.h"
#include "platform/desktopproxy/GnomeUserKeyfile.h"
#include "platform/desktopproxy/LineReporter.h"
#include "platform/desktopproxy/StagedProxyConfiguration.h"
#include "platform/files/FileDescriptor.h"
#include "platform/files/FileLock.h"
#include "platform/network/SysfsNetworkInterfaces.h"

typedef struct _GSettingsSchema GSettingsSchema;
typedef struct _GSettingsBackend GSettingsBackend;
typedef struct _GMainContext GMainContext;

namespace vlx::platform {

// The network services are the machine's interfaces; every one of them carries the
// desktop's single proxy configuration, GNOME's "org.gnome.system.proxy" read and
// written through GSettings. The lock is an flock on a file in the user's config folder.
class GnomeProxyPreferences : public INetworkPreferences {
public:
    static constexpr const char* proxySchema = "org.gnome.system.proxy";

    // schemaId names the proxy schema (its "http", "https" and "socks" parts hang below
    // it); interfacesRoot is where the interfaces are listed; lockPath "" means
    // $XDG_CONFIG_HOME/vantrel/network-preferences.lock; reporter receives the cause of a
    // refusal (absent: standard output).
    explicit GnomeProxyPreferences(std::string schemaId = proxySchema, std::string interfacesRoot = "/sys/class/net",
                                   std::string lockPath = "", LineReporter::Function reporter = {});
    ~GnomeProxyPreferences() override;
    GnomeProxyPreferences(const GnomeProxyPreferences&) = delete;
    GnomeProxyPreferences& operator=(const GnomeProxyPreferences&) = delete;

    // Whether the proxy schema is installed; without it no service has a proxies configuration.
    bool proxiesAvailable() const;

    bool lock(bool wait) override;
    std::string lockFailure() const override;
    void unlock() override;
    std::optional<std::vector<NetworkService>> copyAllServices() override;
    bool hasProxiesProtocol(const std::string& serviceID) override;
    nlohmann::json proxiesConfiguration(const std::string& serviceID) override;
    // Refuses a configuration GNOME cannot hold (wrong value types, a port outside
    // 0-65535); since every service shares the one desktop configuration, a refusal also
    // makes the next commit fail.
    bool setProxiesConfiguration(const std::string& serviceID, const nlohmann::json& configuration) override;
    // Writes the edited configuration, flushes it and reads every value back: false when
    // the desktop did not keep it (dconf drops writes silently without a session bus, and
    // the in-memory backend keeps them from every other program). Writes nothing, with the
    // key named, when one of the keys it would write is locked or has no user database to go to.
    bool commitChanges() override;
    bool applyChanges() override;
    // Every key of the proxy schema and of each part below it (http, https, ftp, socks),
    // by schema id, as GVariant text; a key the user never set is null, so that putting the
    // snapshot back resets it to GNOME's default instead of pinning today's default. Over
    // the key-file backend the user's own values are read from the key file itself
    // (GnomeUserKeyfile). Nothing when no key can be written (a dconf profile without a
    // user database): the user's own values are not in sight then, and every key would read
    // as never set.
    std::optional<nlohmann::json> desktopProxySnapshot() override;
    // Writes the parts first and the mode last, flushes, and reads every key back. Keys the
    // installed schema no longer has are skipped; a value it cannot parse writes nothing.
    // A locked key is left as the system has it and the rest put back: false then, with the
    // keys put back and those not named. Over the key-file backend the key file is written
    // back in one piece.
    bool restoreDesktopProxySnapshot(const nlohmann::json& snapshot) override;
    // The keys a commit writes (mode, autoconfig-url, ignore-hosts and each proxy's host and
    // port) as a snapshot holds them.
    std::optional<nlohmann::json> stagedDesktopProxyValues() override;

    using Values = GnomeProxyValues;

private:
    struct SchemaUnref {
        void operator()(GSettingsSchema* schema) const;
    };
    struct BackendUnref {
        void operator()(GSettingsBackend* backend) const;
    };
    struct ContextUnref {
        void operator()(GMainContext* context) const;
    };
    using SchemaPtr = std::unique_ptr<GSettingsSchema, SchemaUnref>;

    bool knowsService(const std::string& serviceID);
    // The key-file backend when one was asked for; nullptr means GIO's default.
    GSettingsBackend* backend();
    Values read();
    // How many of the keys write() sets may be written; the first one that may not is
    // named in refused.
    size_t writableKeys(std::string& refused);
    bool write(const Values& values);
    bool backendReachesDesktop();

    SchemaPtr root_, http_, https_, socks_;
    std::string keyfilePath_;  // "" unless GSETTINGS_BACKEND is "keyfile"
    // GSettings and the key-file backend attach their file monitors and change signals to
    // the thread-default context. A context of our own that nobody iterates keeps them
    // off the GUI thread's loop, where a reload would race a write from a worker.
    std::unique_ptr<GMainContext, ContextUnref> context_;
    std::unique_ptr<GSettingsBackend, BackendUnref> backend_;
    SysfsNetworkInterfaces interfaces_;
    FileLock lock_;
    LineReporter reporter_;
    StagedProxyConfiguration staged_{[](const nlohmann::json& configuration) {
        return GnomeProxyValues::fromConfiguration(configuration).has_value();
    }};
};

}  // namespace vlx::platform
