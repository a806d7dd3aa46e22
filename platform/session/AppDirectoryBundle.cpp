/*
 * Describes an application folder on disk and finds the one the running program lives in. main()
 * builds a process-wide bundle on first use from /proc/self/exe through findBundleAbove, under
 * mainMutex, and setMain can replace it. Each accessor derives a path under bundlePath_, or gives
 * "" when that path is empty.
 */
#include "platform/session/AppDirectoryBundle.h"

#include <fstream>
#include <mutex>
#include <sstream>

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vlx::platform {

namespace {
// Guards mainBundle for both main and setMain.
std::mutex mainMutex;
std::shared_ptr<IAppBundle> mainBundle;

bool isFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
}  // namespace

AppDirectoryBundle::AppDirectoryBundle(std::string bundlePath) : bundlePath_(std::move(bundlePath)) {}

// Walks up one component per turn, starting with the parent of path. Example:
// "/opt/X.app/Contents/bin/vantrel" tries bin, Contents, then "/opt/X.app", which matches if
// Info.json is a regular file. A path without a slash stops at once.
std::string AppDirectoryBundle::findBundleAbove(const std::string& path) {
    std::string dir = path;
    while (!dir.empty() && dir != "/") {
        auto slash = dir.rfind('/');
        if (slash == std::string::npos) break;
        dir = slash == 0 ? "/" : dir.substr(0, slash);
        // Size above 4 keeps a folder named just ".app" from counting; stat follows symlinks.
        if (dir.size() > 4 && dir.compare(dir.size() - 4, 4, ".app") == 0 && isFile(dir + "/Contents/Info.json")) {
            return dir;
        }
    }
    return "";
}

std::shared_ptr<IAppBundle> AppDirectoryBundle::main() {
    std::lock_guard lock(mainMutex);
    if (!mainBundle) {
        char exe[PATH_MAX];
        // readlink does not add a terminator, so the string is built from the n bytes it returned;
        // on failure self is empty and the bundle gets an empty path.
        ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
        std::string self = n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string();
        mainBundle = std::make_shared<AppDirectoryBundle>(findBundleAbove(self));
    }
    return mainBundle;
}

void AppDirectoryBundle::setMain(std::shared_ptr<IAppBundle> bundle) {
    std::lock_guard lock(mainMutex);
    mainBundle = std::move(bundle);
}

nlohmann::json AppDirectoryBundle::infoDictionary() const {
    if (bundlePath_.empty()) return nlohmann::json::object();
    std::ifstream in(bundlePath_ + "/Contents/Info.json");
    if (!in) return nlohmann::json::object();
    std::stringstream ss;
    ss << in.rdbuf();
    // Parsing with exceptions off turns malformed text into a discarded value, which is not an
    // object, so {} is returned.
    auto info = nlohmann::json::parse(ss.str(), nullptr, false);
    return info.is_object() ? info : nlohmann::json::object();
}

std::string AppDirectoryBundle::resourcesPath() const {
    return bundlePath_.empty() ? "" : bundlePath_ + "/Contents/Resources";
}

std::string AppDirectoryBundle::executablePath() const {
    return bundlePath_.empty() ? "" : bundlePath_ + "/Contents/bin/vantrel";
}

std::string AppDirectoryBundle::storeReceiptPath() const {
    return bundlePath_.empty() ? "" : bundlePath_ + "/Contents/_StoreReceipt/receipt";
}

}  // namespace vlx::platform
