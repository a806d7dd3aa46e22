/*
 * Gathers the app's build number and version from the bundle's info dictionary, and the system
 * release, machine and language from uname and the locale environment. It joins them into a
 * semicolon-separated user agent string. Each piece falls back to a fixed value when its source is
 * missing or unreadable, and every text piece passes through headerSafe before userAgent uses it.
 */
#include "core/AppVersion.h"

#include <charconv>
#include <cstdlib>

#include <sys/utsname.h>

#include "platform/session/AppDirectoryBundle.h"

namespace vlx {

namespace {
// Header values must never carry a line break.
std::string headerSafe(std::string value) {
    std::erase_if(value, [](char c) { return c == '\r' || c == '\n'; });
    return value;
}
}  // namespace

bool AppVersion::parseInteger(const std::string& text, int& out) {
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    // from_chars refuses a leading '+', so it is skipped here. "+42" gives 42, while "" and "+"
    // fail; "-5" passes, because from_chars reads a minus sign for int.
    if (begin != end && *begin == '+') ++begin;
    if (begin == end) return false;
    auto [ptr, ec] = std::from_chars(begin, end, out);
    // Requiring ptr == end rejects trailing text: "42a" fails, even though out may already hold
    // 42.
    return ec == std::errc() && ptr == end;
}

int AppVersion::buildNumber() { return buildNumber(*platform::AppDirectoryBundle::main()); }

int AppVersion::buildNumber(const platform::IAppBundle& bundle) {
    auto info = bundle.infoDictionary();
    auto it = info.find("CFBundleVersion");
    // A missing, non-string or unparsable CFBundleVersion reads as build 1.
    if (it == info.end() || !it->is_string()) return 1;
    int value = 1;
    return parseInteger(it->get<std::string>(), value) ? value : 1;
}

std::string AppVersion::buildVersion() {
    auto info = platform::AppDirectoryBundle::main()->infoDictionary();
    auto it = info.find("CFBundleShortVersionString");
    if (it == info.end() || !it->is_string()) return "1.0.1";
    return it->get<std::string>();
}

std::string AppVersion::osType() { return "Linux"; }

std::string AppVersion::osVersionNumber() {
    utsname u{};
    if (::uname(&u) != 0) return "0.0.0";
    // "6.1.0-18-amd64" -> 6.1.0; missing parts read as 0.
    int parts[3] = {0, 0, 0};
    const char* p = u.release;
    // A field with no digits keeps its 0, because from_chars fails on an empty range. The scan
    // stops after the first field not followed by a dot, so "5.15" gives 5.15.0.
    for (int k = 0; k < 3 && *p; ++k) {
        const char* start = p;
        while (*p >= '0' && *p <= '9') ++p;
        std::from_chars(start, p, parts[k]);
        if (*p != '.') break;
        ++p;
    }
    return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]);
}

std::string AppVersion::architecture() {
    utsname u{};
    if (::uname(&u) != 0) return "unknown";
    return u.machine;
}

std::string AppVersion::userLanguage() {
    // The first of LANGUAGE's list, else the message locale, as a language tag.
    std::string value;
    if (const char* language = std::getenv("LANGUAGE"); language && *language) {
        value = language;
        // "de_DE:en" keeps "de_DE".
        value = value.substr(0, value.find(':'));
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (!value.empty()) break;
        if (const char* v = std::getenv(name); v && *v) value = v;
    }
    // Strips the codeset and modifier: "en_US.UTF-8" becomes "en_US", and then "en-US" below.
    value = value.substr(0, value.find_first_of(".@"));
    if (value.empty() || value == "C" || value == "POSIX") return "en";
    for (auto& c : value) {
        if (c == '_') c = '-';
    }
    return value;
}

std::string AppVersion::userAgent() {
    // buildNumber is an int and needs no cleaning; the other values come from the bundle, uname or
    // the environment.
    return "appName=vantrel;osName=" + headerSafe(osType()) + ";appBuild=" + std::to_string(buildNumber()) +
           ";appVersion=" + headerSafe(buildVersion()) + ";osVersion=" + headerSafe(osVersionNumber()) +
           ";arch=" + headerSafe(architecture()) + ";lang=" + headerSafe(userLanguage());
}

}  // namespace vlx
