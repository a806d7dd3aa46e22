#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/INetworkPreferences.h"
#include "platform/IProcessRunner.h"
#include "platform/desktopproxy/KdeProxyEntries.h"
#include "platform/desktopproxy/LineReporter.h"
#include "platform/desktopproxy/StagedProxyConfiguration.h"
#include "platform/files/FileLock.h"
#include "platform/network/SysfsNetworkInterfaces.h"

namespace vlx::platform {

// The network services are the machine's interfaces; every one of them carries KDE
// Plasma's single proxy configuration, the group "Proxy Settings" of kioslaverc, read and
// written only through KDE's own kreadconfig and kwriteconfig tools, so the file keeps
// KDE's format. Running KDE programs are told to reload it over the session bus. The lock
// is an flock on a file in the user's config folder.
class KdePlasmaProxyPreferences : public INetworkPreferences {
public:
    using Reporter = LineReporter::Function;
    static constexpr const char* group = "Proxy Settings";

    struct Options {
        std::string writeTool;   // "": kwriteconfig5 on PATH, else kwriteconfig6
        std::string readTool;    // "": kreadconfig5 on PATH, else kreadconfig6
        std::string configPath;  // "": $XDG_CONFIG_HOME/kioslaverc
        std::string interfacesRoot = "/sys/class/net";
        std::string lockPath;                    // "": $XDG_CONFIG_HOME/vantrel/kde-proxy-preferences.lock
        std::shared_ptr<IProcessRunner> runner;  // absent: PosixProcessRunner
        Reporter reporter;                       // absent: standard output
        // How long one run of a KDE tool may take. Each reads or writes one key of a small
        // file and is done in well under a second; switching off at quit waits for them on
        // the GUI thread, so a hung tool must not freeze quitting for long.
        IProcessRunner::Limit toolLimit = std::chrono::seconds(10);
    };

    KdePlasmaProxyPreferences();
    explicit KdePlasmaProxyPreferences(Options options);
    ~KdePlasmaProxyPreferences() override;
    KdePlasmaProxyPreferences(const KdePlasmaProxyPreferences&) = delete;
    KdePlasmaProxyPreferences& operator=(const KdePlasmaProxyPreferences&) = delete;

    // Whether KDE's tools for reading and writing its configuration were found.
    bool toolsAvailable() const;
    // The file written.
    const std::string& configPath() const { return configPath_; }

    bool lock(bool wait) override;
    std::string lockFailure() const override;
    void unlock() override;
    std::optional<std::vector<NetworkService>> copyAllServices() override;
    // False while KDE's tools are missing.
    bool hasProxiesProtocol(const std::string& serviceID) override;
    // Null when KDE's values cannot be read.
    nlohmann::json proxiesConfiguration(const std::string& serviceID) override;
    // Refuses a configuration KDE cannot hold (wrong value types, a port outside 0-65535,
    // an exception containing a comma); the next commit then fails too.
    bool setProxiesConfiguration(const std::string& serviceID, const nlohmann::json& configuration) override;
    // Writes every key of the edited configuration and reads each back: false when a tool
    // is missing, fails, or KDE did not keep the value.
    bool commitChanges() override;
    // Tells running KDE programs to reload their proxy settings after a commit; a session
    // bus that cannot be reached is reported but does not undo the written settings.
    bool applyChanges() override;
    // Every key of the group as KDE holds it: its text, or null when absent.
    std::optional<nlohmann::json> desktopProxySnapshot() override;
    // Writes each value, deletes each null, reads all back, then tells KDE programs to reload.
    bool restoreDesktopProxySnapshot(const nlohmann::json& snapshot) override;
    // The keys a commit writes, each with the text it writes.
    std::optional<nlohmann::json> stagedDesktopProxyValues() override;

    using Entries = KdeProxyEntries::Entries;

private:
    bool knowsService(const std::string& serviceID);
    bool reportMissingTools();
    std::optional<std::optional<std::string>> readKey(const std::string& key);
    std::optional<Entries> readAll();
    bool writeKey(const std::string& key, const std::optional<std::string>& value);
    // Writes or deletes each key, switching the proxy type off first or on last, and reads
    // every one back.
    bool writeAndVerify(const std::map<std::string, std::optional<std::string>>& values);
    void notifyRunningPrograms();

    std::string writeTool_;
    std::string readTool_;
    const std::string configPath_;
    SysfsNetworkInterfaces interfaces_;
    FileLock lock_;
    std::shared_ptr<IProcessRunner> runner_;
    const IProcessRunner::Limit toolLimit_;
    LineReporter reporter_;
    std::optional<Entries> read_;  // this session's reading of the file
    StagedProxyConfiguration staged_{[](const nlohmann::json& configuration) {
        return KdeProxyEntries::fromConfiguration(configuration).has_value();
    }};
    bool committed_ = false;  // a commit since the last apply
};

}  // namespace vlx::platform
