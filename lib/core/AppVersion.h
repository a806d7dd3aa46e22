#pragma once

#include <string>

namespace vlx {
namespace platform {
class IAppBundle;
}

// Facts about the application and the system, read afresh on every access.
class AppVersion {
public:
    // "CFBundleVersion" of Info.json as a whole decimal integer; 1 otherwise.
    static int buildNumber();
    // The same for another bundle than the running program's.
    static int buildNumber(const platform::IAppBundle& bundle);
    // "CFBundleShortVersionString"; "1.0.1" when missing.
    static std::string buildVersion();
    static std::string osType();           // "Linux"
    static std::string osVersionNumber();  // kernel release as major.minor.patch
    static std::string architecture();     // "x86_64", "aarch64", ...
    // The user's language as a tag ("en-US"); "en" when none is set.
    static std::string userLanguage();
    // appName=vantrel;osName=...;appBuild=...;appVersion=...;osVersion=...;arch=...;lang=...
    static std::string userAgent();
    static std::string displayVersion() { return buildVersion(); }

    // The whole-string parse used for "CFBundleVersion": optional sign and digits only.
    static bool parseInteger(const std::string& text, int& out);
};

}  // namespace vlx
