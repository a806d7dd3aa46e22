#pragma once

#include <string>

namespace vlx {

// The tray item's tooltip for the state in words: "vantrel: " and the state, on one line.
// A status-notifier host gets the tooltip as the item's title alone, so the title itself
// must say the state.
std::string trayToolTip(const std::string& statusText);

}  // namespace vlx
