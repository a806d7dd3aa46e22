#pragma once

#include <cstddef>
#include <string>

namespace vlx {

// The log text as the settings window's log box shows it.
class ShownLogLines {
public:
    // A line longer than the box can show is cut to this many characters and an ellipsis.
    static constexpr std::size_t maxLineCharacters = 500;

    // text without white space at both ends, each line past maxLineCharacters cut with "…".
    static std::string fromLog(const std::string& text);
};

}  // namespace vlx
