/*
 * Reads how much the desktop enlarges its text, for the application's fonts. On KDE (as
 * XDG_CURRENT_DESKTOP names it), kcmfonts and then kdeglobals in the XDG config folder are
 * searched for a forceFontDPI in [General], divided by 96. When that gives nothing, or the desktop
 * is not KDE, GNOME's factor is used instead. Both paths pass through bounded, and read falls back
 * to 1.
 */
#include "app/shell/DesktopTextScale.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/desktopproxy/DesktopProxyPreferences.h"
#include "platform/files/XdgPaths.h"
#include "platform/session/GnomeTextScaling.h"

namespace vlx {

namespace {

// Text of only spaces, tabs or line ends gives an empty string; otherwise both ends are cut.
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::optional<double> number(const std::string& text) {
    const std::string value = trimmed(text);
    if (value.empty()) return std::nullopt;
    std::istringstream in(value);
    // The classic locale makes "1.25" parse with a dot, whatever the user's locale.
    in.imbue(std::locale::classic());
    double result = 0;
    in >> result;
    // Trailing text fails the parse: "96px" reads 96 but stops before the end, so it gives none.
    if (!in || !in.eof()) return std::nullopt;
    return result;
}

std::optional<double> bounded(std::optional<double> factor) {
    // Written as !(x > 0) so that NaN is refused along with zero and negatives; 4.0 is clamped to
    // 3.0.
    if (!factor || !(*factor > 0)) return std::nullopt;
    return std::clamp(*factor, DesktopTextScale::minimum, DesktopTextScale::maximum);
}

bool onKde() {
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    return platform::DesktopProxyPreferences::namesKde(desktop ? desktop : "");
}

std::optional<double> fromKdeFiles() {
    const std::filesystem::path config = platform::XdgPaths::configHome();
    // kdeglobals is read only when kcmfonts is missing or gives no factor.
    for (const char* file : {"kcmfonts", "kdeglobals"}) {
        std::ifstream in(config / file);
        if (!in) continue;
        std::stringstream text;
        text << in.rdbuf();
        if (auto factor = DesktopTextScale::fromKdeConfig(text.str())) return factor;
    }
    return std::nullopt;
}

}  // namespace

std::optional<double> DesktopTextScale::fromKdeConfig(const std::string& text) {
    std::istringstream lines(text);
    bool general = false;
    for (std::string line; std::getline(lines, line);) {
        line = trimmed(line);
        if (line.empty() || line[0] == '#') continue;
        // Each section header turns the flag on or off, so only keys inside [General] count.
        if (line[0] == '[') {
            general = line == "[General]";
            continue;
        }
        const auto equals = line.find('=');
        if (!general || equals == std::string::npos || trimmed(line.substr(0, equals)) != "forceFontDPI") continue;
        const auto dpi = number(line.substr(equals + 1));
        // The first forceFontDPI in [General] ends the search, even when its value does not parse:
        // later lines are never read.
        if (!dpi || *dpi <= 0) return std::nullopt;  // 0: KDE forces nothing
        // forceFontDPI=120 gives 1.25, and 384 gives 4, which is clamped to 3.
        return bounded(*dpi / 96.0);
    }
    return std::nullopt;
}

std::optional<double> DesktopTextScale::fromGnomeFactor(std::optional<double> factor) { return bounded(factor); }

double DesktopTextScale::read() {
    if (onKde()) {
        if (auto factor = fromKdeFiles()) return *factor;
    }
    return fromGnomeFactor(platform::GnomeTextScaling::factor()).value_or(1.0);
}

}  // namespace vlx
