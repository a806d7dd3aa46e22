#include "implementations/SavedDesktopProxy.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/AtomicFile.h"
#include "platform/XdgPaths.h"

namespace vlx {

namespace {
constexpr const char* snapshotKey = "desktopProxy";

std::string timeTag() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%S", &tm);
    return buf;
}
} // namespace

SavedDesktopProxy::SavedDesktopProxy(std::string path)
    : path_(path.empty() ? platform::XdgPaths::dataHome() + "/vantrel/saved-desktop-proxy.json" : std::move(path)) {}

bool SavedDesktopProxy::exists() const {
    struct stat st {};
    return ::lstat(path_.c_str(), &st) == 0;
}

std::optional<nlohmann::json> SavedDesktopProxy::load(std::string& problem) const {
    if (!exists()) return std::nullopt;
    std::ifstream in(path_, std::ios::binary);
    std::stringstream text;
    if (in) text << in.rdbuf();
    auto parsed = in ? nlohmann::json::parse(text.str(), nullptr, false) : nlohmann::json(nlohmann::json::value_t::discarded);
    if (!parsed.is_discarded() && parsed.is_object() && parsed.contains(snapshotKey)) return parsed[snapshotKey];
    // Kept for the user to look at, and out of the way so the proxy can still be turned off.
    const std::string aside = path_ + ".corrupt-" + timeTag();
    if (std::rename(path_.c_str(), aside.c_str()) == 0) {
        problem = "The saved desktop proxy settings " + path_ + " are unreadable; kept as " + aside;
    } else {
        problem = "The saved desktop proxy settings " + path_ + " are unreadable and could not be kept aside (" +
                  std::strerror(errno) + ")";
    }
    return std::nullopt;
}

bool SavedDesktopProxy::save(const nlohmann::json& snapshot, std::string& error) const {
    return platform::AtomicFile::replace(path_, nlohmann::json{{snapshotKey, snapshot}}.dump(2) + "\n", error);
}

bool SavedDesktopProxy::remove(std::string& error) const {
    if (::unlink(path_.c_str()) == 0 || errno == ENOENT) return true;
    error = std::strerror(errno);
    return false;
}

} // namespace vlx
