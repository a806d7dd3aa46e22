/*
 * Keeps the saved desktop proxy contents in one JSON object with up to three keys: the user's
 * snapshot, the forwarding record and the values written since. load parses the file and checks it
 * with contentsOf, moving a rejected file aside so that a later save starts fresh. save writes the
 * object atomically with owner-only permissions, and remove deletes the file.
 */
#include "implementations/SavedDesktopProxy.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "platform/files/AtomicFile.h"
#include "platform/files/CorruptFile.h"
#include "platform/files/FileStatus.h"
#include "platform/files/XdgPaths.h"

namespace vlx {

namespace {
constexpr const char* snapshotKey = "desktopProxy";
constexpr const char* recordKey = "setByForwarding";
constexpr const char* writtenKey = "writtenByForwarding";

// Files of older versions hold the snapshot alone.
std::optional<SavedDesktopProxy::Contents> contentsOf(const nlohmann::json& parsed) {
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    const auto snapshot = parsed.find(snapshotKey);
    const auto record = parsed.find(recordKey);
    if (snapshot == parsed.end() && record == parsed.end()) return std::nullopt;
    SavedDesktopProxy::Contents contents;
    if (snapshot != parsed.end()) contents.snapshot = *snapshot;
    if (record != parsed.end()) {
        auto read = ForwardingRecord::fromJson(*record);
        if (!read) return std::nullopt;
        contents.record = std::move(*read);
    }
    if (const auto written = parsed.find(writtenKey); written != parsed.end()) {
        if (!contents.record.addWrittenFromJson(*written)) return std::nullopt;
    }
    return contents;
}
}  // namespace

SavedDesktopProxy::SavedDesktopProxy(std::string path)
    : path_(path.empty() ? platform::XdgPaths::dataHome() + "/vantrel/saved-desktop-proxy.json" : std::move(path)) {}

bool SavedDesktopProxy::exists() const {
    return platform::FileStatus::exists(path_, platform::FileStatus::Links::examine);
}

std::optional<SavedDesktopProxy::Contents> SavedDesktopProxy::load(std::string& problem) const {
    if (!exists()) return std::nullopt;
    std::ifstream in(path_, std::ios::binary);
    std::stringstream text;
    // When the file exists but cannot be opened, parsed becomes a discarded value, so the file is
    // treated like an unparsable one and moved aside.
    if (in) text << in.rdbuf();
    auto parsed =
        in ? nlohmann::json::parse(text.str(), nullptr, false) : nlohmann::json(nlohmann::json::value_t::discarded);
    if (auto contents = contentsOf(parsed)) return contents;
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

bool SavedDesktopProxy::save(const Contents& contents, std::string& error) const {
    nlohmann::json saved = nlohmann::json::object();
    if (contents.snapshot) saved[snapshotKey] = *contents.snapshot;
    saved[recordKey] = contents.record.toJson();
    // The written key is left out when there is nothing in it; contentsOf treats that key as
    // optional.
    if (auto written = contents.record.writtenToJson(); !written.empty()) saved[writtenKey] = std::move(written);
    std::error_code ec;
    if (const auto folder = std::filesystem::path(path_).parent_path(); !folder.empty()) {
        std::filesystem::create_directories(folder, ec);
    }
    // The atomic write runs only when creating the folder raised no error; a folder that already
    // exists leaves ec clear.
    if (!ec) ec = platform::AtomicFile::write(path_, saved.dump(2) + "\n", 0600);
    if (ec) error = ec.message();
    return !ec;
}

bool SavedDesktopProxy::remove(std::string& error) const {
    // A file that is already gone counts as removed. errno is read straight away, before any other
    // call can change it.
    if (::unlink(path_.c_str()) == 0 || errno == ENOENT) return true;
    error = std::strerror(errno);
    return false;
}

}  // namespace vlx
