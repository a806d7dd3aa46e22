#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace vlx {

// The desktop's own proxy configuration, kept while ours is in place so that it survives
// a crash and can be put back: one small JSON file in the application's data folder,
// replaced atomically. The snapshot is opaque here; only the preferences read it.
class SavedDesktopProxy {
public:
    // "" means "saved-desktop-proxy.json" in $XDG_DATA_HOME/vantrel.
    explicit SavedDesktopProxy(std::string path = "");

    bool exists() const;
    // The saved snapshot; nothing when none is saved. A file that cannot be read as one is
    // moved aside as "<file>.corrupt-<time>" and problem names where it was kept.
    std::optional<nlohmann::json> load(std::string& problem) const;
    // Saves snapshot in place of any earlier one; false with error set when it did not arrive.
    bool save(const nlohmann::json& snapshot, std::string& error) const;
    // Forgets the saved snapshot; false with error set when the file stays.
    bool remove(std::string& error) const;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace vlx
