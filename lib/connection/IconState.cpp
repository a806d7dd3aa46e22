/*
 * Converts between IconState and icon names; idle's name "icon" maps back to idle through the
 * fallback.
 */
#include "connection/IconState.h"

namespace vlx {

std::string iconStateName(IconState state) {
    switch (state) {
    case IconState::ok: return "ok";
    case IconState::warn: return "warn";
    case IconState::exp: return "exp";
    case IconState::load: return "load";
    case IconState::idle: break;
    }
    return "icon";
}

IconState iconStateNamed(std::string_view name) {
    if (name == "ok") return IconState::ok;
    if (name == "warn") return IconState::warn;
    if (name == "exp") return IconState::exp;
    // A prefix match, so every animation frame name reads as load.
    if (name.starts_with("load")) return IconState::load;
    return IconState::idle;
}

}  // namespace vlx
