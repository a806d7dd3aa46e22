#include "platform/session/GnomeTextScaling.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>

#include "platform/files/XdgPaths.h"

namespace vlx::platform {

namespace {

constexpr const char* schemaId = "org.gnome.desktop.interface";
constexpr const char* key = "text-scaling-factor";

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct SchemaUnref {
    void operator()(GSettingsSchema* schema) const { g_settings_schema_unref(schema); }
};
struct SchemaKeyUnref {
    void operator()(GSettingsSchemaKey* schemaKey) const { g_settings_schema_key_unref(schemaKey); }
};
struct ContextUnref {
    void operator()(GMainContext* context) const { g_main_context_unref(context); }
};

// Whatever the backend attaches (a file monitor) goes to a context of its own, not to the
// one the caller's event loop runs.
class PrivateContext {
public:
    PrivateContext() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_.get()); }
    ~PrivateContext() { g_main_context_pop_thread_default(context_.get()); }
    PrivateContext(const PrivateContext&) = delete;
    PrivateContext& operator=(const PrivateContext&) = delete;

private:
    std::unique_ptr<GMainContext, ContextUnref> context_;
};

}  // namespace

std::optional<double> GnomeTextScaling::factor() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return std::nullopt;
    // Looked up first: GSettings aborts the process on a schema it does not know.
    std::unique_ptr<GSettingsSchema, SchemaUnref> schema(g_settings_schema_source_lookup(source, schemaId, TRUE));
    if (!schema || !g_settings_schema_has_key(schema.get(), key)) return std::nullopt;
    std::unique_ptr<GSettingsSchemaKey, SchemaKeyUnref> schemaKey(g_settings_schema_get_key(schema.get(), key));
    if (!g_variant_type_equal(g_settings_schema_key_get_value_type(schemaKey.get()), G_VARIANT_TYPE_DOUBLE))
        return std::nullopt;

    PrivateContext scope;
    // GIO settles its default backend once per process; the key file is chosen on every
    // read so it follows the current $XDG_CONFIG_HOME.
    std::unique_ptr<GSettingsBackend, ObjectUnref> backend;
    const char* wanted = std::getenv("GSETTINGS_BACKEND");
    if (wanted && std::strcmp(wanted, "keyfile") == 0) {
        const std::string path = XdgPaths::configHome() + "/glib-2.0/settings/keyfile";
        backend.reset(g_keyfile_settings_backend_new(path.c_str(), "/", nullptr));
    }
    std::unique_ptr<GSettings, ObjectUnref> settings(g_settings_new_full(schema.get(), backend.get(), nullptr));
    return g_settings_get_double(settings.get(), key);
}

}  // namespace vlx::platform
