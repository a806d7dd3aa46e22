#pragma once

#include <string>
#include <string_view>

namespace vlx::logValue {

// text with every character the log reader splits lines at (CR, LF, VT, FF, NEL, LS, PS)
// written as a visible escape such as "\n": a value from the network or the settings can
// then never start a log line of its own.
std::string oneLine(std::string_view text);

}  // namespace vlx::logValue
