#pragma once

#include <map>
#include <optional>
#include <string>

namespace vlx::test {

// A fresh temporary HOME with XDG_*, TMPDIR and GSETTINGS_BACKEND=keyfile pointing inside
// it, TZ=UTC and LANG=C.UTF-8 (no LC_*), and none of the caller's desktop, display or QT_*
// settings (QT_QPA_PLATFORM kept); restored (and the folder removed) when the
// object goes.
class TempEnv {
public:
    TempEnv();
    ~TempEnv();
    TempEnv(const TempEnv&) = delete;
    TempEnv& operator=(const TempEnv&) = delete;

    const std::string& root() const { return root_; }
    std::string path(const std::string& relative) const { return root_ + "/" + relative; }
    // Sets an environment variable until the object goes.
    void set(const std::string& name, const std::string& value);
    void unset(const std::string& name);

private:
    std::string root_;
    std::map<std::string, std::optional<std::string>> saved_;
};

// Reads a whole file ("" when missing).
std::string readFile(const std::string& path);
// Writes a whole file, creating parent folders.
void writeFile(const std::string& path, const std::string& content);

}  // namespace vlx::test
