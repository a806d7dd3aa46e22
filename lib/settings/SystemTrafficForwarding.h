#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace vlx {

// How system traffic reaches the local proxy; stored as its raw value.
enum class SystemTrafficForwarding { DISABLED, GLOBAL, PAC };

inline constexpr std::array<SystemTrafficForwarding, 3> allSystemTrafficForwardings{
    SystemTrafficForwarding::DISABLED, SystemTrafficForwarding::GLOBAL, SystemTrafficForwarding::PAC};

// "disabled", "global" or "pac".
std::string_view rawValue(SystemTrafficForwarding mode);
// Exact, case-sensitive match of a raw value; nothing for any other text.
std::optional<SystemTrafficForwarding> systemTrafficForwardingFromRaw(std::string_view raw);

}  // namespace vlx
