#pragma once

#include <string>

#include "core/ILocalizer.h"

namespace vlx {

// The tray item's tooltip for a status icon name: "vantrel", a line break and the state in
// the words the notifications use (connected, connecting, disconnected, failed, or the
// system proxy warning).
std::string trayToolTip(const std::string& statusIconName, ILocalizer& texts);

}  // namespace vlx
