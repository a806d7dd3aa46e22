#pragma once

#include <iosfwd>
#include <optional>
#include <string>

#include "app/shell/IXDisplayProbe.h"

namespace vlx {

// Whether the windows and the tray icon have somewhere to go. Asked before the toolkit
// starts, which would otherwise abort without a display, or with one that does not open.
class GraphicalSession {
public:
    // Asks only that, for scripts that start the application: 0, or 1 with the reason.
    static constexpr const char* checkOption = "--check-graphical-session";

    // Why there is none: no X or Wayland display to reach, no X display that opens where
    // the X platform would be used, and no Qt platform chosen (QT_QPA_PLATFORM) that needs
    // none. Nothing when there is one. The X display is opened with xDisplay; without its
    // Wayland platform plugin (waylandPlatform false) the toolkit passes a Wayland display
    // over for X.
    static std::optional<std::string> missingReason(const IXDisplayProbe& xDisplay, bool waylandPlatform);
    // The same with a probe that opens the X display as the toolkit would, and the Wayland
    // plugin looked for as the toolkit would, its own plugin folder being qtPluginFolder.
    static std::optional<std::string> missingReason(const std::string& qtPluginFolder);
    // Whether a Wayland platform plugin lies where the toolkit looks for platforms: in
    // QT_QPA_PLATFORM_PLUGIN_PATH, and in "platforms" of QT_PLUGIN_PATH's folders and of
    // qtPluginFolder.
    static bool hasWaylandPlatform(const std::string& qtPluginFolder);

    // missingReason(qtPluginFolder) as one line on err ("vantrel: ..."); 1 when there is
    // no session, else 0.
    static int check(std::ostream& err, const std::string& qtPluginFolder);
};

}  // namespace vlx
