#pragma once

#include <string>

#include "platform/ILoginItems.h"

namespace vlx::platform {

// The older list of login items that KDE Plasma sessions keep: links to programs in
// $XDG_CONFIG_HOME/autostart-scripts, each run at login.
class AutostartScriptsLoginItems : public ILoginItems {
public:
    static constexpr const char* linkName = "vantrel";

    // folder "" means $XDG_CONFIG_HOME/autostart-scripts, read at every call.
    explicit AutostartScriptsLoginItems(std::string folder = "");

    // Puts the link "vantrel" to program in the list, replacing one of that name.
    std::error_code add(const std::string& program) override;
    // Removes the first link, in name order, that leads to program; other links stay.
    std::error_code remove(const std::string& program) override;

    std::string folder() const;

private:
    const std::string folder_;
};

}  // namespace vlx::platform
