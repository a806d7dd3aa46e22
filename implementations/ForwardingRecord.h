#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "settings/SystemTrafficForwarding.h"

namespace vlx {

// The exact values forwarding set on each desktop, kept beside the user's own settings so
// that a later start can tell our settings from anyone else's: only a configuration that
// still holds one of them is ours to turn off, wherever it points.
class ForwardingRecord {
public:
    // What one mode at one port sets: GLOBAL its HTTP and HTTPS proxy, PAC its script.
    struct Entry {
        SystemTrafficForwarding mode = SystemTrafficForwarding::DISABLED;
        std::string host;    // GLOBAL
        int port = 0;        // GLOBAL
        std::string pacURL;  // PAC
        bool operator==(const Entry&) const = default;
    };

    // The values mode sets at port; mode is GLOBAL or PAC.
    static Entry entryFor(SystemTrafficForwarding mode, int port);

    // Adds entry to what desktop (a snapshot key: "gnome", "kde") was given; kept once.
    void add(const std::string& desktop, const Entry& entry);
    // Adds the keys a change writes on desktop, in the desktop's own terms as its snapshot
    // holds them; kept once.
    void addWritten(const std::string& desktop, const nlohmann::json& values);
    bool empty() const { return entries_.empty() && written_.empty(); }
    // Whether anything is recorded for desktop.
    bool knows(const std::string& desktop) const;
    // Forgets what was recorded for desktop.
    void forget(const std::string& desktop);
    // The keys of saved (desktop's own settings from before) that go back: those that still
    // hold a value recorded as written there and differ from saved, each with saved's value
    // (null: unset). Nothing when no written value was recorded for desktop (files of
    // versions that kept none).
    std::optional<nlohmann::json> toPutBack(const std::string& desktop, const nlohmann::json& saved,
                                            const nlohmann::json& current) const;
    // Whether configuration still sends traffic where an entry of desktop's points: an
    // enabled HTTP or HTTPS proxy at the recorded host and port, or the recorded script.
    bool matches(const std::string& desktop, const nlohmann::json& configuration) const;
    // Whether configuration holds entry's values.
    static bool holds(const nlohmann::json& configuration, const Entry& entry);

    // {"gnome": [{"mode": "global", "host": "127.0.0.1", "port": 40440}, {"mode": "pac",
    // "pacURL": "..."}], ...}
    nlohmann::json toJson() const;
    // Nothing when json is not a record written by toJson().
    static std::optional<ForwardingRecord> fromJson(const nlohmann::json& json);
    // {"gnome": [{"org.gnome.system.proxy": {"mode": "'manual'", ...}, ...}, ...], ...}
    nlohmann::json writtenToJson() const;
    // Adds what writtenToJson() wrote; false when json is not that.
    bool addWrittenFromJson(const nlohmann::json& json);

private:
    std::map<std::string, std::vector<Entry>> entries_;
    std::map<std::string, std::vector<nlohmann::json>> written_;
};

}  // namespace vlx
