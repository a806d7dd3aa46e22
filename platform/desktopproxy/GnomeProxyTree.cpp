/*
 * Opens the GNOME proxy settings' root schema and each child schema over one backend, and keeps
 * them as nodes with the root first. snapshot records the user's own value of every key as printed
 * GVariant text. restore turns such a snapshot into changes and writes them with the root's mode
 * last. It then flushes and checks the result through a new tree built over the same root and
 * backend. parts lends each node's schema id and schema to GnomeUserKeyfile, and every method
 * works from nodes_, which only the constructor fills.
 */
#include "platform/desktopproxy/GnomeProxyTree.h"

#include <algorithm>

namespace vlx::platform {

namespace {
// The key names the schema declares, copied into strings so the GLib string array can be freed by
// its wrapper.
std::vector<std::string> keysOf(GSettingsSchema* schema) {
    glib::Texts names(g_settings_schema_list_keys(schema));
    std::vector<std::string> out;
    for (gchar** it = names.get(); it && *it; ++it) out.emplace_back(*it);
    return out;
}

// The schema the settings object was opened with; the reference g_object_get hands back is given
// to glib::Schema.
glib::Schema schemaOf(GSettings* settings) {
    GSettingsSchema* schema = nullptr;
    g_object_get(settings, "settings-schema", &schema, nullptr);
    return glib::Schema(schema);
}

// A snapshot value for key as the schema types it; nothing when it cannot be parsed or is
// out of the key's range.
glib::Variant parsedValue(GSettingsSchema* schema, const std::string& key, const std::string& text) {
    // Parses text strictly as the key's declared type, with no allowance for unquoted strings, so
    // the text must be in the form printed() gives.
    glib::SchemaKey schemaKey(g_settings_schema_get_key(schema, key.c_str()));
    glib::Variant parsed(g_variant_parse(g_settings_schema_key_get_value_type(schemaKey.get()), text.c_str(), nullptr,
                                         nullptr, nullptr));
    if (!parsed || !g_settings_schema_key_range_check(schemaKey.get(), parsed.get())) return nullptr;
    return parsed;
}
}  // namespace

std::string GnomeProxyTree::schemaIdOf(GSettings* settings) {
    gchar* raw = nullptr;
    g_object_get(settings, "schema-id", &raw, nullptr);
    glib::Text id(raw);
    // An object that reports no schema id gives an empty string.
    return id ? std::string(id.get()) : std::string();
}

std::string GnomeProxyTree::printed(GVariant* value) {
    // Printing with FALSE leaves out type annotations: a string prints with its quotes, as
    // 'proxy', and a port as 8080, which parsedValue later reads back by the key's type.
    glib::Text text(g_variant_print(value, FALSE));
    return text ? std::string(text.get()) : std::string();
}

GnomeProxyTree::GnomeProxyTree(GSettingsSchema* root, GSettingsBackend* backend) : root_(root), backend_(backend) {
    glib::Object<GSettings> rootSettings(g_settings_new_full(root, backend, nullptr));
    glib::Texts children(g_settings_schema_list_children(root));
    std::vector<Node> parts;
    for (gchar** it = children.get(); it && *it; ++it) {
        glib::Object<GSettings> child(g_settings_get_child(rootSettings.get(), *it));
        // A child the root lists but that cannot be opened is left out of the tree.
        if (!child) continue;
        std::string id = schemaIdOf(child.get());
        glib::Schema schema = schemaOf(child.get());
        parts.push_back({std::move(id), std::move(child), std::move(schema)});
    }
    std::string id = schemaIdOf(rootSettings.get());
    glib::Schema schema = schemaOf(rootSettings.get());
    // The root is pushed before the children, so nodes_ is never empty and nodes_.front() is
    // always the root, which changesFor and restore rely on.
    nodes_.push_back({std::move(id), std::move(rootSettings), std::move(schema)});
    for (auto& part : parts) nodes_.push_back(std::move(part));
}

std::vector<GnomeUserKeyfile::Part> GnomeProxyTree::parts() const {
    std::vector<GnomeUserKeyfile::Part> parts;
    for (const auto& node : nodes_) parts.push_back({node.schemaId, node.schema.get()});
    return parts;
}

std::optional<nlohmann::json> GnomeProxyTree::snapshot() const {
    nlohmann::json snapshot = nlohmann::json::object();
    for (const auto& node : nodes_) {
        // One node without a schema fails the whole snapshot rather than leaving its part out.
        if (!node.schema) return std::nullopt;
        nlohmann::json keys = nlohmann::json::object();
        for (const auto& key : keysOf(node.schema.get())) {
            // g_settings_get_user_value gives null when the user set no value, so a default or a
            // system value is recorded as null, never as text.
            glib::Variant user(g_settings_get_user_value(node.settings.get(), key.c_str()));
            keys[key] = user ? nlohmann::json(printed(user.get())) : nlohmann::json(nullptr);
        }
        snapshot[node.schemaId] = std::move(keys);
    }
    return snapshot;
}

// The changes that put snapshot back, parts first and the root's mode at the very end, so
// programs watching the settings never see a mode without the values it needs. Keys the
// installed schema no longer has are skipped; nothing when a value cannot be written.
std::optional<std::vector<GnomeProxyTree::Change>> GnomeProxyTree::changesFor(const nlohmann::json& snapshot) const {
    std::vector<Change> changes;
    // Starting at 1 and taking the index modulo the size visits the children first and the root
    // last: with five nodes the order is 1, 2, 3, 4, 0.
    for (size_t i = 1; i <= nodes_.size(); ++i) {
        const Node& node = nodes_[i % nodes_.size()];
        auto part = snapshot.find(node.schemaId);
        // A schema id the snapshot does not hold leaves that node untouched.
        if (part == snapshot.end()) continue;
        if (!part->is_object() || !node.schema) return std::nullopt;
        for (const auto& [key, value] : part->items()) {
            if (!g_settings_schema_has_key(node.schema.get(), key.c_str())) continue;
            if (!value.is_null() && !value.is_string()) return std::nullopt;
            glib::Variant parsed =
                value.is_null() ? nullptr : parsedValue(node.schema.get(), key, value.get<std::string>());
            // Text that does not parse or is out of range aborts the whole list, so restore writes
            // nothing at all.
            if (!value.is_null() && !parsed) return std::nullopt;
            changes.push_back({node.settings.get(), node.schemaId, key, std::move(parsed)});
        }
    }
    GSettings* root = nodes_.front().settings.get();
    // stable_partition keeps all other changes in their order and moves only the root's mode key
    // behind them.
    std::stable_partition(changes.begin(), changes.end(),
                          [&](const Change& c) { return !(c.settings == root && c.key == "mode"); });
    return changes;
}

bool GnomeProxyTree::restore(const nlohmann::json& snapshot, const LineReporter& reporter) {
    auto changes = changesFor(snapshot);
    if (!changes) return false;
    // A locked key keeps the value the system gives it whatever the user's database holds,
    // so the others are still put back: the user's own settings under the system's lock.
    std::string putBack, refused;
    auto add = [](std::string& list, const Change& c) { list += (list.empty() ? "" : ", ") + c.schemaId + " " + c.key; };
    for (const auto& c : *changes) {
        // A key that is not writable is recorded as refused and the loop goes on with the rest.
        if (!g_settings_is_writable(c.settings, c.key.c_str())) {
            add(refused, c);
        } else if (!c.value) {
            // A null value means the user had none, so the key is reset to the schema's default
            // instead of set.
            g_settings_reset(c.settings, c.key.c_str());
            add(putBack, c);
        } else if (g_settings_set_value(c.settings, c.key.c_str(), c.value.get())) {
            add(putBack, c);
        } else {
            add(refused, c);
        }
    }
    // Flushes the pending writes to the backend before anything is read back.
    g_settings_sync();
    if (!refused.empty()) {
        reporter("The GNOME proxy settings were put back only in part: " + refused +
                 " cannot be written (locked, or no user settings database); put back: " +
                 (putBack.empty() ? std::string("none") : putBack));
        // With any refusal the read-back is skipped and the result is false, even though the other
        // keys were written.
        return false;
    }
    // Read back through fresh objects: what the backend holds, not what these ones cached.
    return GnomeProxyTree(root_, backend_).holds(*changes);
}

bool GnomeProxyTree::holds(const std::vector<Change>& changes) const {
    for (const auto& c : changes) {
        // Looks the node up by schema id, since each Change's settings pointer belongs to this
        // tree, not the fresh one.
        auto it = std::find_if(nodes_.begin(), nodes_.end(), [&](const Node& node) { return node.schemaId == c.schemaId; });
        if (it == nodes_.end()) return false;
        glib::Variant now(g_settings_get_user_value(it->settings.get(), c.key.c_str()));
        // A reset holds only when the user has no value left; a set holds only when the user value
        // equals the written one.
        const bool same = c.value ? now && g_variant_equal(now.get(), c.value.get()) : !now;
        if (!same) return false;
    }
    return true;
}

}  // namespace vlx::platform
