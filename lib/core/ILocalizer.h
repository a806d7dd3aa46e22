#pragma once

#include <string>

namespace vlx {

// Turns a text key into the text shown to the user.
class ILocalizer {
public:
    virtual ~ILocalizer() = default;
    // The text for key; the key itself when no table has it.
    virtual std::string getLocalizedString(const std::string& key) = 0;
};

}  // namespace vlx
