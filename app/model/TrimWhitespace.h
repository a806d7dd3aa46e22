#pragma once

#include <string>

namespace vlx {

// The text without spaces, tabs and line breaks at both ends.
std::string trimWhitespace(const std::string& text);

}  // namespace vlx
