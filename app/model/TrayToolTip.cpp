/*
 * Prefixes the status text with "vantrel: " and changes nothing else.
 */
#include "app/model/TrayToolTip.h"

namespace vlx {

std::string trayToolTip(const std::string& statusText) { return "vantrel: " + statusText; }

}  // namespace vlx
