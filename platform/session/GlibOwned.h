/*
 * Deleters that pair each GLib type with its release call, and unique_ptr aliases built from them;
 * a null pointer never reaches a deleter, because unique_ptr skips it.
 */
#pragma once

#include <memory>

#include <gio/gio.h>

// Owning pointers for the GLib and GIO values the desktop rooms hold, each given back the
// way GLib wants it.
namespace vlx::platform::glib {

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct Free {
    void operator()(gpointer memory) const { g_free(memory); }
};
// g_strfreev frees each string of the NULL-terminated array and then the array itself.
struct StrvFree {
    void operator()(gchar** strings) const { g_strfreev(strings); }
};
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct VariantUnref {
    void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
struct SchemaUnref {
    void operator()(GSettingsSchema* schema) const { g_settings_schema_unref(schema); }
};
struct SchemaKeyUnref {
    void operator()(GSettingsSchemaKey* key) const { g_settings_schema_key_unref(key); }
};
struct KeyFileFree {
    void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
// Drops the reference the holder has, such as the one from g_main_context_new in GlibContextScope.
struct ContextUnref {
    void operator()(GMainContext* context) const { g_main_context_unref(context); }
};

// Object<T> is meant for any GObject-derived type; release drops one reference, so the pointer
// must carry a reference the holder owns.
template <typename T>
using Object = std::unique_ptr<T, ObjectUnref>;
using Text = std::unique_ptr<gchar, Free>;
using Texts = std::unique_ptr<gchar*, StrvFree>;
using Error = std::unique_ptr<GError, ErrorFree>;
using Variant = std::unique_ptr<GVariant, VariantUnref>;
using Schema = std::unique_ptr<GSettingsSchema, SchemaUnref>;
using SchemaKey = std::unique_ptr<GSettingsSchemaKey, SchemaKeyUnref>;
using KeyFile = std::unique_ptr<GKeyFile, KeyFileFree>;
using Context = std::unique_ptr<GMainContext, ContextUnref>;

}  // namespace vlx::platform::glib
