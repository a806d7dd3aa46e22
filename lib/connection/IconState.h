#pragma once

#include <string>
#include <string_view>

namespace vlx {

// What the status icon shows: idle, connected, a warning, an expired subscription or a
// failure, or the connecting animation.
enum class IconState { idle, ok, warn, exp, load };

// The state's name as the icon manager and the published status icon take it: "icon",
// "ok", "warn", "exp", "load".
std::string iconStateName(IconState state);
// The state a name stands for: "ok", "warn", "exp", any name beginning with "load" (the
// animation's frames too), and idle for every other name.
IconState iconStateNamed(std::string_view name);

}  // namespace vlx
