#include "app/shell/GraphicalSession.h"

#include <cstdlib>
#include <sstream>

namespace vlx {

namespace {
bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}
}  // namespace

std::optional<std::string> GraphicalSession::missingReason() {
    const bool x11 = isSet("DISPLAY");
    const bool wayland = isSet("WAYLAND_DISPLAY");
    const char* chosen = std::getenv("QT_QPA_PLATFORM");
    if (chosen && *chosen) {
        // A list tried in order ("wayland;xcb"), each name with its options after ':'.
        std::istringstream names(chosen);
        for (std::string name; std::getline(names, name, ';');) {
            name = name.substr(0, name.find(':'));
            if (name.empty()) continue;
            if (name == "xcb" ? x11 : name.starts_with("wayland") ? wayland : true) return std::nullopt;
        }
        return "no graphical session for QT_QPA_PLATFORM=\"" + std::string(chosen) +
               "\" (xcb needs DISPLAY, wayland needs WAYLAND_DISPLAY): "
               "start vantrel from the desktop's application menu after logging in";
    }
    if (x11 || wayland) return std::nullopt;
    return "no graphical session (neither DISPLAY nor WAYLAND_DISPLAY is set): "
           "start vantrel from the desktop's application menu after logging in";
}

}  // namespace vlx
