#pragma once

#include <map>
#include <memory>
#include <string>

#include "core/ILocalizer.h"
#include "platform/IAppBundle.h"

namespace vlx {

// Texts from the bundle's Resources/<lang>.lproj/Localizable.strings, read once.
class DefaultLocalizer : public ILocalizer {
public:
    // Over the running program's bundle.
    DefaultLocalizer();
    explicit DefaultLocalizer(const std::shared_ptr<platform::IAppBundle>& bundle);

    std::string getLocalizedString(const std::string& key) override;

    // Parses "key" = "value"; lines with \" \\ \n \t escapes and // or /* */ comments.
    static std::map<std::string, std::string> parseStrings(const std::string& text);

private:
    std::map<std::string, std::string> table_;
};

}  // namespace vlx
