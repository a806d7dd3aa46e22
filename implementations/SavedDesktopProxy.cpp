#include "implementations/SavedDesktopProxy.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "platform/AtomicFile.h"
#include "platform/CorruptFile.h"
#include "platform/FileStatus.h"
#include "platform/XdgPaths.h"

namespace vlx {

namespace {
constexpr const char* snapshotKey = "desktopProxy";
}  // namespace

SavedDesktopProxy::SavedDesktopProxy(std::string path)
    : path_(path.empty() ? platform::XdgPaths::dataHome() + "/vantrel/saved-desktop-proxy.json" : std::move(path)) {}

bool SavedDesktopProxy::exists() const {
    return platform::FileStatus::exists(path_, platform::FileStatus::Links::examine);
}

std::optional<nlohmann::json> SavedDesktopProxy::load(std::string& problem) const {
    if (!exists()) return std::nullopt;
    std::ifstream in(path_, std::ios::binary);
    std::stringstream text;
    if (in) text << in.rdbuf();
    auto parsed =
        in ? nlohmann::json::parse(text.str(), nullptr, false) : nlohmann::json(nlohmann::json::value_t::discarded);
    if (!parsed.is_discarded() && parsed.is_object() && parsed.contains(snapshotKey)) return parsed[snapshotKey];
    // Kept for the user to look at, and out of the way so the proxy can still be turned off.
    std::error_code ec;
    const std::string aside = platform::CorruptFile::keepAside(path_, ec);
    if (!ec) {
        problem = "The saved desktop proxy settings " + path_ + " are unreadable; kept as " + aside;
    } else {
        problem = "The saved desktop proxy settings " + path_ + " are unreadable and could not be kept aside (" +
                  ec.message() + ")";
    }
    return std::nullopt;
}

bool SavedDesktopProxy::save(const nlohmann::json& snapshot, std::string& error) const {
    std::error_code ec;
    if (const auto folder = std::filesystem::path(path_).parent_path(); !folder.empty()) {
        std::filesystem::create_directories(folder, ec);
    }
    if (!ec) ec = platform::AtomicFile::write(path_, nlohmann::json{{snapshotKey, snapshot}}.dump(2) + "\n", 0600);
    if (ec) error = ec.message();
    return !ec;
}

bool SavedDesktopProxy::remove(std::string& error) const {
    if (::unlink(path_.c_str()) == 0 || errno == ENOENT) return true;
    error = std::strerror(errno);
    return false;
}

}  // namespace vlx
