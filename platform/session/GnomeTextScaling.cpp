#include "platform/session/GnomeTextScaling.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>

#include "platform/files/XdgPaths.h"
#include "platform/session/GlibContextScope.h"
#include "platform/session/GlibOwned.h"

namespace vlx::platform {

namespace {

constexpr const char* schemaId = "org.gnome.desktop.interface";
constexpr const char* key = "text-scaling-factor";

}  // namespace

std::optional<double> GnomeTextScaling::factor() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return std::nullopt;
    // Looked up first: GSettings aborts the process on a schema it does not know.
    glib::Schema schema(g_settings_schema_source_lookup(source, schemaId, TRUE));
    if (!schema || !g_settings_schema_has_key(schema.get(), key)) return std::nullopt;
    glib::SchemaKey schemaKey(g_settings_schema_get_key(schema.get(), key));
    if (!g_variant_type_equal(g_settings_schema_key_get_value_type(schemaKey.get()), G_VARIANT_TYPE_DOUBLE))
        return std::nullopt;

    // Whatever the backend attaches (a file monitor) goes to a context of its own.
    GlibContextScope scope;
    // GIO settles its default backend once per process; the key file is chosen on every
    // read so it follows the current $XDG_CONFIG_HOME.
    glib::Object<GSettingsBackend> backend;
    const char* wanted = std::getenv("GSETTINGS_BACKEND");
    if (wanted && std::strcmp(wanted, "keyfile") == 0) {
        const std::string path = XdgPaths::configHome() + "/glib-2.0/settings/keyfile";
        backend.reset(g_keyfile_settings_backend_new(path.c_str(), "/", nullptr));
    }
    glib::Object<GSettings> settings(g_settings_new_full(schema.get(), backend.get(), nullptr));
    return g_settings_get_double(settings.get(), key);
}

}  // namespace vlx::platform
