#pragma once

#include <optional>
#include <string>

namespace vlx {

// How much larger than normal the desktop draws its text: GNOME's text scaling factor
// (org.gnome.desktop.interface text-scaling-factor, read through GSettings) or, on KDE, the
// forced font DPI (kcmfonts or kdeglobals, [General] forceFontDPI) over 96.
class DesktopTextScale {
public:
    DesktopTextScale() = delete;

    static constexpr double minimum = 0.5;
    static constexpr double maximum = 3.0;

    // The current desktop's factor; 1 when it has none or it cannot be read.
    static double read();
    // The factor in one KDE configuration file's text; none when it forces no DPI.
    static std::optional<double> fromKdeConfig(const std::string& text);
    // GNOME's stored factor kept within bounds; none when there is none or it is not positive.
    static std::optional<double> fromGnomeFactor(std::optional<double> factor);
};

}  // namespace vlx
