#pragma once

#include <string>
#include <string_view>

namespace vlx::utf8 {

// True when text is well-formed UTF-8.
bool isValid(std::string_view text);
// text with every ill-formed sequence replaced by U+FFFD.
std::string sanitize(std::string_view text);

}  // namespace vlx::utf8
