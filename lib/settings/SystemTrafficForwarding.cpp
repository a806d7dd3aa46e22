/*
 * Maps each forwarding mode to its stored raw string and back; the reverse lookup goes through
 * rawValue, so both directions use the same strings.
 */
#include "settings/SystemTrafficForwarding.h"

namespace vlx {

std::string_view rawValue(SystemTrafficForwarding mode) {
    switch (mode) {
    case SystemTrafficForwarding::GLOBAL: return "global";
    case SystemTrafficForwarding::PAC: return "pac";
    case SystemTrafficForwarding::DISABLED: break;
    }
    // Also reached for a value outside the listed enumerators.
    return "disabled";
}

std::optional<SystemTrafficForwarding> systemTrafficForwardingFromRaw(std::string_view raw) {
    for (auto mode : allSystemTrafficForwardings) {
        if (rawValue(mode) == raw) return mode;
    }
    return std::nullopt;
}

}  // namespace vlx
