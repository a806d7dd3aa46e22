#pragma once

#include <optional>

namespace vlx::platform {

// GNOME's text scaling factor (org.gnome.desktop.interface text-scaling-factor), read in
// this process through GSettings: no helper program, no waiting on one.
class GnomeTextScaling {
public:
    GnomeTextScaling() = delete;

    // The stored factor, as stored; none when the schema is not installed. With
    // GSETTINGS_BACKEND=keyfile it is read from $XDG_CONFIG_HOME/glib-2.0/settings/keyfile.
    static std::optional<double> factor();
};

}  // namespace vlx::platform
