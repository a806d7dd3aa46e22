#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/desktopproxy/GnomeUserKeyfile.h"
#include "platform/desktopproxy/LineReporter.h"
#include "platform/session/GlibOwned.h"

namespace vlx::platform {

// The proxy settings and every part below them (http, https, ftp, socks), root first,
// each with its schema id, opened over one backend: the user's own values of every key,
// and putting them back. The caller holds the private GLib context while it uses one.
class GnomeProxyTree {
public:
    GnomeProxyTree(GSettingsSchema* root, GSettingsBackend* backend);

    // Each part's schema id and schema, borrowed from this tree.
    std::vector<GnomeUserKeyfile::Part> parts() const;
    // {schema id: {key: GVariant text, or null where the user set none}}; nothing when a
    // part has no schema.
    std::optional<nlohmann::json> snapshot() const;
    // Writes the parts first and the mode last, flushes, and reads every key back through
    // a fresh tree over backend. Keys the installed schema no longer has are skipped; a
    // value it cannot parse writes nothing. Keys that cannot be written (locked) are left
    // out and the rest written; false then, and reporter told which keys were put back
    // and which were not.
    bool restore(const nlohmann::json& snapshot, const LineReporter& reporter);

    static std::string schemaIdOf(GSettings* settings);
    static std::string printed(GVariant* value);

private:
    struct Node {
        std::string schemaId;
        glib::Object<GSettings> settings;
        glib::Schema schema;
    };

    // One key of a snapshot to put back.
    struct Change {
        GSettings* settings;
        std::string schemaId;
        std::string key;
        glib::Variant value;  // none: back to GNOME's default
    };

    std::optional<std::vector<Change>> changesFor(const nlohmann::json& snapshot) const;
    // Whether this tree holds every change as the user's own value (or none, for a reset).
    bool holds(const std::vector<Change>& changes) const;

    GSettingsSchema* root_;
    GSettingsBackend* backend_;
    std::vector<Node> nodes_;
};

}  // namespace vlx::platform
