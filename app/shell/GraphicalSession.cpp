/*
 * Decides, before the toolkit starts, whether it can reach a display, and otherwise builds one
 * sentence saying why. When QT_QPA_PLATFORM is set, missingReason follows its list in order; when
 * it is not, it tries Wayland and then X. The lambdas gather their reasons into one string joined
 * by "; ", and the X display is opened through the probe at most once per call. hasWaylandPlatform
 * looks through the platform folders for libqwayland*.so, and check prints the reason and returns
 * 1.
 */
#include "app/shell/GraphicalSession.h"

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <vector>

#include "app/shell/XcbDisplayProbe.h"

namespace vlx {

namespace {
bool isSet(const char* name) {
    const char* value = std::getenv(name);
    // A variable that is set but empty counts as unset.
    return value && *value;
}

std::vector<std::string> split(const char* list, char separator) {
    std::vector<std::string> parts;
    std::istringstream in(list ? list : "");
    for (std::string part; std::getline(in, part, separator);) {
        // Empty pieces from doubled or trailing separators are dropped: "a::b:" gives a and b.
        if (!part.empty()) parts.push_back(part);
    }
    return parts;
}

constexpr const char* advice = ": start vantrel from the desktop's application menu after logging in";
}  // namespace

std::optional<std::string> GraphicalSession::missingReason(const IXDisplayProbe& xDisplay, bool waylandPlatform) {
    const bool x11 = isSet("DISPLAY");
    const bool waylandSet = isSet("WAYLAND_DISPLAY");
    // What stood in the way, in the order the toolkit met it.
    std::string why;
    auto add = [&why](const std::string& part) { why += (why.empty() ? "" : "; ") + part; };
    bool pluginTold = false;
    auto waylandWorks = [&] {
        // pluginTold keeps the missing-plugin reason to one mention when several list entries ask,
        // as in "wayland;wayland-egl".
        if (waylandSet && !waylandPlatform && !pluginTold) {
            add("WAYLAND_DISPLAY is set, but the toolkit's Wayland platform plugin (package qt6-wayland) is not "
                "installed");
            pluginTold = true;
        }
        return waylandSet && waylandPlatform;
    };
    // Opened at most once; a DISPLAY that is set may still name nothing that answers (SSH
    // with its X forwarding broken).
    std::optional<bool> xOpened;
    auto xOpens = [&] {
        if (!xOpened) {
            // xOpens is only reached after x11 is true, so DISPLAY is set here.
            const std::string display = std::getenv("DISPLAY");
            const auto problem = xDisplay.whyNotOpened(display);
            xOpened = !problem;
            if (problem) add("the X display DISPLAY=\"" + display + "\" " + *problem);
        }
        return *xOpened;
    };
    const char* chosen = std::getenv("QT_QPA_PLATFORM");
    if (chosen && *chosen) {
        // A list tried in order ("wayland;xcb"), each name with its options after ':'.
        for (std::string name : split(chosen, ';')) {
            // Options after ':' are cut, so "xcb:foo" is tried as "xcb".
            name = name.substr(0, name.find(':'));
            if (name.empty()) continue;
            // Names other than xcb or wayland* (offscreen, for one) need no display and pass at
            // once.
            if (name == "xcb" ? x11 && xOpens() : name.starts_with("wayland") ? waylandWorks() : true) {
                return std::nullopt;
            }
        }
        // This is reached when no entry gave a reason, e.g. "xcb" with DISPLAY unset.
        if (why.empty()) add("xcb needs DISPLAY, wayland needs WAYLAND_DISPLAY");
        return "no graphical session for QT_QPA_PLATFORM=\"" + std::string(chosen) + "\" (" + why + ")" + advice;
    }
    // Left to choose, the toolkit takes Wayland where it is offered, else X.
    if (waylandWorks() || (x11 && xOpens())) return std::nullopt;
    if (!x11) add(waylandSet ? "DISPLAY is not set" : "neither DISPLAY nor WAYLAND_DISPLAY is set");
    return "no graphical session (" + why + ")" + advice;
}

std::optional<std::string> GraphicalSession::missingReason(const std::string& qtPluginFolder) {
    return missingReason(XcbDisplayProbe(), hasWaylandPlatform(qtPluginFolder));
}

bool GraphicalSession::hasWaylandPlatform(const std::string& qtPluginFolder) {
    // Folders are searched in this order: QT_QPA_PLATFORM_PLUGIN_PATH as given, then each
    // QT_PLUGIN_PATH folder's "platforms", then the toolkit's own.
    std::vector<std::string> folders = split(std::getenv("QT_QPA_PLATFORM_PLUGIN_PATH"), ':');
    for (const auto& folder : split(std::getenv("QT_PLUGIN_PATH"), ':')) folders.push_back(folder + "/platforms");
    folders.push_back(qtPluginFolder + "/platforms");
    for (const auto& folder : folders) {
        std::error_code error;
        // A missing or unreadable folder sets error and is skipped without an exception.
        for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            const std::string name = it->path().filename().string();
            if (name.starts_with("libqwayland") && name.ends_with(".so")) return true;
        }
    }
    return false;
}

int GraphicalSession::check(std::ostream& err, const std::string& qtPluginFolder) {
    const auto missing = missingReason(qtPluginFolder);
    if (!missing) return 0;
    // The reason goes to err on a single line prefixed with the program's name.
    err << "vantrel: " << *missing << std::endl;
    return 1;
}

}  // namespace vlx
