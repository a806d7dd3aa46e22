#pragma once

#include <string>

namespace vlx::platform {

// The user's folders, read from the environment at each call so tests can redirect them.
struct XdgPaths {
    static std::string home();
    static std::string configHome();  // $XDG_CONFIG_HOME, else ~/.config
    static std::string dataHome();    // $XDG_DATA_HOME, else ~/.local/share
    static std::string cacheHome();   // $XDG_CACHE_HOME, else ~/.cache
    static std::string tempDir();     // $TMPDIR, else /tmp
    static std::string runtimeDir();  // $XDG_RUNTIME_DIR, or "" when unset
};

}  // namespace vlx::platform
