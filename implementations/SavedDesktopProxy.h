#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "implementations/ForwardingRecord.h"

namespace vlx {

// The desktop's own proxy configuration, kept while ours is in place so that it survives
// a crash and can be put back, with the record of what we set since: one small JSON file
// in the application's data folder, replaced atomically. The snapshot is opaque here;
// only the preferences read it.
class SavedDesktopProxy {
public:
    struct Contents {
        // The user's own settings; none when they could not be read, or pointed here already.
        std::optional<nlohmann::json> snapshot;
        ForwardingRecord record;  // empty in files of versions that kept no record
    };

    // "" means "saved-desktop-proxy.json" in $XDG_DATA_HOME/vantrel.
    explicit SavedDesktopProxy(std::string path = "");

    bool exists() const;
    // What is saved; nothing when no file is. A file that cannot be read as saved contents
    // is moved aside as "<file>.corrupt-<time>" and problem names where it was kept.
    std::optional<Contents> load(std::string& problem) const;
    // Saves contents in place of any earlier ones; false with error set when they did not arrive.
    bool save(const Contents& contents, std::string& error) const;
    // Forgets the saved snapshot; false with error set when the file stays.
    bool remove(std::string& error) const;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace vlx
