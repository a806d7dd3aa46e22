#include "app/shell/GraphicalSession.h"

#include <cstdlib>
#include <ostream>
#include <sstream>

#include "app/shell/XcbDisplayProbe.h"

namespace vlx {

namespace {
bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

constexpr const char* advice = ": start vantrel from the desktop's application menu after logging in";
}  // namespace

std::optional<std::string> GraphicalSession::missingReason(const IXDisplayProbe& xDisplay) {
    const bool x11 = isSet("DISPLAY");
    const bool wayland = isSet("WAYLAND_DISPLAY");
    // Opened at most once; a DISPLAY that is set may still name nothing that answers (SSH
    // with its X forwarding broken).
    std::optional<std::optional<std::string>> xProblem;
    auto xOpens = [&] {
        if (!xProblem) {
            const std::string display = std::getenv("DISPLAY");
            xProblem = xDisplay.whyNotOpened(display);
            if (*xProblem) *xProblem = "(the X display DISPLAY=\"" + display + "\" " + **xProblem + ")";
        }
        return !*xProblem;
    };
    const char* chosen = std::getenv("QT_QPA_PLATFORM");
    if (chosen && *chosen) {
        // A list tried in order ("wayland;xcb"), each name with its options after ':'.
        std::istringstream names(chosen);
        for (std::string name; std::getline(names, name, ';');) {
            name = name.substr(0, name.find(':'));
            if (name.empty()) continue;
            if (name == "xcb" ? x11 && xOpens() : name.starts_with("wayland") ? wayland : true) return std::nullopt;
        }
        const std::string why =
            xProblem && *xProblem ? **xProblem : "(xcb needs DISPLAY, wayland needs WAYLAND_DISPLAY)";
        return "no graphical session for QT_QPA_PLATFORM=\"" + std::string(chosen) + "\" " + why + advice;
    }
    // Left to choose, the toolkit takes Wayland where it is offered, else X.
    if (wayland || (x11 && xOpens())) return std::nullopt;
    if (x11) return "no graphical session " + **xProblem + advice;
    return std::string("no graphical session (neither DISPLAY nor WAYLAND_DISPLAY is set)") + advice;
}

std::optional<std::string> GraphicalSession::missingReason() { return missingReason(XcbDisplayProbe()); }

int GraphicalSession::check(std::ostream& err) {
    const auto missing = missingReason();
    if (!missing) return 0;
    err << "vantrel: " << *missing << std::endl;
    return 1;
}

}  // namespace vlx
