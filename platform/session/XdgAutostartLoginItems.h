#pragma once

#include <optional>
#include <string>

#include "platform/ILoginItems.h"

namespace vlx::platform {

// The application's own XDG autostart entry, "vantrel.desktop" in $XDG_CONFIG_HOME/autostart,
// which desktop sessions run at login.
class XdgAutostartLoginItems : public ILoginItems {
public:
    static constexpr const char* entryName = "vantrel.desktop";

    // folder "" means $XDG_CONFIG_HOME/autostart, read at every call.
    explicit XdgAutostartLoginItems(std::string folder = "");

    // Writes the entry (replacing it whole) to run program, an absolute path.
    std::error_code add(const std::string& program) override;
    // Deletes the entry when it runs program; an entry for any other program is left, and
    // its absence is reported as no_such_file_or_directory.
    std::error_code remove(const std::string& program) override;

    std::string entryPath() const;
    // The Exec value that runs program, quoted and escaped as desktop entries require;
    // nothing for a path that cannot be written there (relative, control characters, not UTF-8).
    static std::optional<std::string> execValue(const std::string& program);
    // The program a stored Exec value runs; nothing when it cannot be read.
    static std::optional<std::string> programOf(const std::string& execValue);

private:
    std::string folder() const;

    const std::string folder_;
};

}  // namespace vlx::platform
