#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

typedef struct _GSettingsSchema GSettingsSchema;

namespace vlx::platform {

// The user's own GNOME settings as GIO's key-file backend keeps them: one key file,
// "[system/proxy/http]" groups named by the schema's path. Read straight from the file,
// a snapshot holds exactly what the user set: the merged view of GSettings would take a
// default or a lock of the system (/etc/glib-2.0/settings) for the user's value. Put back
// into the file the same way, so a key the user never set is unset again and a value the
// user set comes back as it was, locked or not.
class GnomeUserKeyfile {
public:
    // One schema of the proxy settings.
    struct Part {
        std::string schemaId;
        GSettingsSchema* schema;  // borrowed
    };

    explicit GnomeUserKeyfile(std::string path);

    // {schema id: {key: value text as the file holds it, or null where the user set none}};
    // nothing when the file exists but cannot be read.
    std::optional<nlohmann::json> snapshot(const std::vector<Part>& parts) const;
    // Writes snapshot's keys of parts into the file (atomically, other groups and keys
    // kept), reads the file back and compares. Keys the schemas do not have are skipped;
    // a value that is not text of the key's type writes nothing. False when nothing was
    // written or the file does not hold it afterwards.
    bool restore(const std::vector<Part>& parts, const nlohmann::json& snapshot) const;

    // value as the schema types key, checked against its range; false when it is not
    // (a string may also be unquoted, as GIO reads it).
    static bool valueFits(GSettingsSchema* schema, const std::string& key, const std::string& value);

private:
    const std::string path_;
};

}  // namespace vlx::platform
