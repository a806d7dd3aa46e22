/*
 * Works out the user's folders from the environment, with fallbacks based on the home folder, and
 * trims trailing slashes.
 */
#include "platform/files/XdgPaths.h"

#include <pwd.h>
#include <unistd.h>
#include <cstdlib>

namespace vlx::platform {

namespace {
// An unset or empty variable also gives the fallback.
std::string envOr(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    // Relative values are invalid per the base-directory rules and are ignored.
    if (v && *v == '/') return v;
    return fallback;
}

// "/home/u//" becomes "/home/u"; a lone "/" is kept so that the root stays a path.
std::string stripSlash(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}
}  // namespace

std::string XdgPaths::home() {
    if (const char* h = std::getenv("HOME"); h && *h) return stripSlash(h);
    // When HOME is unset or empty, the password database entry of the real user is used, and
    // "/tmp" when that also fails.
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return stripSlash(pw->pw_dir);
    return "/tmp";
}

std::string XdgPaths::configHome() { return stripSlash(envOr("XDG_CONFIG_HOME", home() + "/.config")); }
std::string XdgPaths::dataHome() { return stripSlash(envOr("XDG_DATA_HOME", home() + "/.local/share")); }
std::string XdgPaths::cacheHome() { return stripSlash(envOr("XDG_CACHE_HOME", home() + "/.cache")); }
std::string XdgPaths::tempDir() { return stripSlash(envOr("TMPDIR", "/tmp")); }
// With no fallback, an unset variable gives "", which stripSlash leaves as it is.
std::string XdgPaths::runtimeDir() { return stripSlash(envOr("XDG_RUNTIME_DIR", "")); }

}  // namespace vlx::platform
