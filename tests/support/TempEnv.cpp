#include "support/TempEnv.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

namespace vlx::test {

TempEnv::TempEnv() {
    const char* base = std::getenv("VLX_TEST_TMP");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/vlx-test-XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    for (const char* dir : {"home", "config", "data", "cache", "tmp", "runtime"}) {
        std::filesystem::create_directories(root_ + "/" + dir);
    }
    std::filesystem::permissions(root_ + "/runtime", std::filesystem::perms::owner_all);
    set("HOME", root_ + "/home");
    set("XDG_CONFIG_HOME", root_ + "/config");
    set("XDG_DATA_HOME", root_ + "/data");
    set("XDG_CACHE_HOME", root_ + "/cache");
    set("XDG_RUNTIME_DIR", root_ + "/runtime");
    set("TMPDIR", root_ + "/tmp");
    set("GSETTINGS_BACKEND", "keyfile");
    // Which desktop's proxy settings are written follows the session's desktop.
    for (const char* name : {"XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                             "KDE_SESSION_VERSION", "GNOME_DESKTOP_SESSION_ID"}) {
        unset(name);
    }
    // Nothing of the caller's session: no display, no Qt theme, style or scale (a test that
    // wants a platform sets QT_QPA_PLATFORM itself), and a locale every system has (LANG
    // alone, so that a test may change it). The session bus stays: the program's runner
    // chose it (the shell's tests run on a private one).
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "LANGUAGE"}) unset(name);
    std::vector<std::string> inherited;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        if ((name.rfind("QT_", 0) == 0 && name != "QT_QPA_PLATFORM") || name.rfind("LC_", 0) == 0) {
            inherited.push_back(name);
        }
    }
    for (const auto& name : inherited) unset(name);
    set("LANG", "C.UTF-8");
    set("TZ", "UTC");
    ::tzset();
}

TempEnv::~TempEnv() {
    for (auto& [name, value] : saved_) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
    ::tzset();
    std::error_code ec;
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(root_, ec);
}

void TempEnv::set(const std::string& name, const std::string& value) {
    if (!saved_.count(name)) {
        const char* old = std::getenv(name.c_str());
        saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    ::setenv(name.c_str(), value.c_str(), 1);
}

void TempEnv::unset(const std::string& name) {
    if (!saved_.count(name)) {
        const char* old = std::getenv(name.c_str());
        saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    ::unsetenv(name.c_str());
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const std::string& path, const std::string& content) {
    auto parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

}  // namespace vlx::test
