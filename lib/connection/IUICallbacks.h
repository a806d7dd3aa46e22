#pragma once

#include <string>

#include "connection/IconState.h"
#include "connection/ToolTipType.h"

namespace vlx {

// How the back end reports to the user interface. Called from any thread; never blocks.
class IUICallbacks {
public:
    virtual ~IUICallbacks() = default;
    // Shows the status image of state.
    virtual void changeIcon(IconState state) = 0;
    // The connection is up (true) or down / finally failed (false).
    virtual void onProxyChanged(bool connected) = 0;
    // Shows text (already localized, or the server's own) as a notification of the given kind.
    virtual void showToolTip(const std::string& text, ToolTipType type) = 0;
    // A connection attempt begins.
    virtual void startLoadingAnimation() = 0;
};

}  // namespace vlx
