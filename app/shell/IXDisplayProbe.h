#pragma once

#include <optional>
#include <string>

namespace vlx {

// Opens an X display to see that it answers, and closes it again.
class IXDisplayProbe {
public:
    virtual ~IXDisplayProbe() = default;
    // Why the display named as in DISPLAY cannot be opened, in words for a sentence that
    // starts with the display's name; nothing when it opens.
    virtual std::optional<std::string> whyNotOpened(const std::string& display) const = 0;
};

}  // namespace vlx
