#pragma once

#include <optional>
#include <string>

namespace vlx {

// Whether the windows and the tray icon have somewhere to go. Asked before the toolkit
// starts, which would otherwise abort without a display.
class GraphicalSession {
public:
    // Why there is none: no X or Wayland display to reach, and no Qt platform chosen
    // (QT_QPA_PLATFORM) that needs none. Nothing when there is one.
    static std::optional<std::string> missingReason();
};

}  // namespace vlx
