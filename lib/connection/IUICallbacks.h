#pragma once

#include <string>

namespace vlx {

// Tool-tip kinds passed with showToolTip; any other value reads as information.
namespace ToolTipType {
inline constexpr int information = 1;
inline constexpr int warning = 2;
inline constexpr int error = 3;
inline constexpr int success = 4;
} // namespace ToolTipType

// How the back end reports to the user interface. Called from any thread; never blocks.
class IUICallbacks {
public:
    virtual ~IUICallbacks() = default;
    // Status image by state name: "icon", "ok", "warn", "exp".
    virtual void changeIcon(const std::string& name) = 0;
    // The connection is up (true) or down / finally failed (false).
    virtual void onProxyChanged(bool connected) = 0;
    // Shows text (already localized, or the server's own) as a notification of the given kind.
    virtual void showToolTip(const std::string& text, int type) = 0;
    // A connection attempt begins.
    virtual void startLoadingAnimation() = 0;
};

} // namespace vlx
