/*
 * Reads and writes the user's proxy keys directly in a GLib key file at path_, each schema's keys
 * in a group named after the schema's path. snapshot loads the file and records each schema key's
 * raw text, or null where the file has none. restore first checks every change against the schemas
 * with valueFits, then removes or sets keys in the loaded file. It writes the file whole through
 * AtomicFile, then reloads it and compares each changed key.
 */
#include "platform/desktopproxy/GnomeUserKeyfile.h"

#include <memory>

#include <gio/gio.h>

#include "platform/files/AtomicFile.h"
#include "platform/session/GlibOwned.h"

namespace vlx::platform {

namespace {
using KeyFilePtr = glib::KeyFile;

// The file's groups and keys; an empty one when there is no file; nothing when it exists
// but cannot be read or parsed.
KeyFilePtr load(const std::string& path) {
    KeyFilePtr file(g_key_file_new());
    GError* raw = nullptr;
    // Comments and translations are kept so rewriting the file leaves the rest of the user's file
    // as it was.
    if (g_key_file_load_from_file(file.get(), path.c_str(),
                                  static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS),
                                  &raw)) {
        return file;
    }
    glib::Error error(raw);
    // A missing file counts as empty, so restore can create it; any other load or parse error
    // gives nothing.
    if (g_error_matches(error.get(), G_FILE_ERROR, G_FILE_ERROR_NOENT)) return file;
    return nullptr;
}

// "/system/proxy/http/" keeps its keys in the group "system/proxy/http".
std::string groupOf(GSettingsSchema* schema) {
    // A schema without a path gives an empty group name.
    std::string path = g_settings_schema_get_path(schema) ? g_settings_schema_get_path(schema) : "";
    if (path.starts_with('/')) path.erase(0, 1);
    if (path.ends_with('/')) path.pop_back();
    return path;
}

std::vector<std::string> keysOf(GSettingsSchema* schema) {
    glib::Texts names(g_settings_schema_list_keys(schema));
    std::vector<std::string> out;
    for (gchar** it = names.get(); it && *it; ++it) out.emplace_back(*it);
    return out;
}

nlohmann::json valueIn(GKeyFile* file, const std::string& group, const std::string& key) {
    // The raw text as stored, with no type parsing; a missing group or key gives null.
    glib::Text value(g_key_file_get_value(file, group.c_str(), key.c_str(), nullptr));
    return value ? nlohmann::json(std::string(value.get())) : nlohmann::json(nullptr);
}

// One key to put back: its group, its name and its value (null: unset).
struct Change {
    std::string group;
    std::string key;
    nlohmann::json value;
};

// What snapshot asks of parts; nothing when a part is not an object or a value does not fit.
std::optional<std::vector<Change>> changesFor(const std::vector<GnomeUserKeyfile::Part>& parts,
                                              const nlohmann::json& snapshot) {
    // A snapshot that is not an object fails outright rather than asking for nothing.
    if (!snapshot.is_object()) return std::nullopt;
    std::vector<Change> changes;
    for (const auto& part : parts) {
        auto own = snapshot.find(part.schemaId);
        if (own == snapshot.end()) continue;
        if (!own->is_object()) return std::nullopt;
        for (const auto& [key, value] : own->items()) {
            // Keys the schema lacks are skipped, not treated as failure.
            if (!g_settings_schema_has_key(part.schema, key.c_str())) continue;
            if (!value.is_null() &&
                (!value.is_string() || !GnomeUserKeyfile::valueFits(part.schema, key, value.get<std::string>()))) {
                return std::nullopt;
            }
            // A null value is kept as null, which restore turns into removing the key.
            changes.push_back({groupOf(part.schema), key, value});
        }
    }
    return changes;
}
}  // namespace

GnomeUserKeyfile::GnomeUserKeyfile(std::string path) : path_(std::move(path)) {}

std::optional<nlohmann::json> GnomeUserKeyfile::snapshot(const std::vector<Part>& parts) const {
    auto file = load(path_);
    if (!file) return std::nullopt;
    nlohmann::json snapshot = nlohmann::json::object();
    for (const auto& part : parts) {
        const std::string group = groupOf(part.schema);
        nlohmann::json keys = nlohmann::json::object();
        for (const auto& key : keysOf(part.schema)) keys[key] = valueIn(file.get(), group, key);
        snapshot[part.schemaId] = std::move(keys);
    }
    return snapshot;
}

bool GnomeUserKeyfile::restore(const std::vector<Part>& parts, const nlohmann::json& snapshot) const {
    const auto changes = changesFor(parts, snapshot);
    auto file = load(path_);
    // Both the checked changes and the loaded file are needed before anything is touched, so a
    // file that exists but cannot be parsed is never overwritten.
    if (!changes || !file) return false;
    for (const auto& c : *changes) {
        if (c.value.is_null()) {
            // The error for a key or group the file lacks is ignored, since the key is then
            // already absent.
            g_key_file_remove_key(file.get(), c.group.c_str(), c.key.c_str(), nullptr);
        } else {
            g_key_file_set_value(file.get(), c.group.c_str(), c.key.c_str(), c.value.get<std::string>().c_str());
        }
    }
    gsize length = 0;
    // The whole file, other groups and keys included, as one text.
    glib::Text text(g_key_file_to_data(file.get(), &length, nullptr));
    if (!text) return false;
    // Replaced whole; what a killed write left beside it goes.
    (void)AtomicFile::removeAbandoned(path_);
    if (AtomicFile::write(path_, std::string_view(text.get(), length), 0600)) return false;
    // What the file holds now, not what was meant to be written.
    auto written = load(path_);
    if (!written) return false;
    for (const auto& c : *changes) {
        // A removed key must read back as null and a set key as exactly the same text.
        if (valueIn(written.get(), c.group, c.key) != c.value) return false;
    }
    return true;
}

bool GnomeUserKeyfile::valueFits(GSettingsSchema* schema, const std::string& key, const std::string& value) {
    glib::SchemaKey schemaKey(g_settings_schema_get_key(schema, key.c_str()));
    const GVariantType* type = g_settings_schema_key_get_value_type(schemaKey.get());
    glib::Variant parsed(g_variant_parse(type, value.c_str(), nullptr, nullptr, nullptr));
    // When typed parsing fails on a string key, text with no leading quote is taken as the string
    // itself: localhost then fits, while 'localhost with an unclosed quote is still rejected.
    if (!parsed && g_variant_type_equal(type, G_VARIANT_TYPE_STRING) && !value.starts_with('"') &&
        !value.starts_with('\'')) {
        parsed.reset(g_variant_new_string(value.c_str()));
        // g_variant_new_string returns a floating reference; sinking it turns that into an
        // ordinary reference held by parsed.
        g_variant_ref_sink(parsed.get());
    }
    // Even well-typed text fails when the schema's range or choices for the key exclude it.
    return parsed && g_settings_schema_key_range_check(schemaKey.get(), parsed.get());
}

}  // namespace vlx::platform
