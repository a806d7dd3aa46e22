#pragma once

#include <string>

namespace vlx {

// A new folder in the user's temporary folder that only this user may enter (0700),
// removed with everything in it when the object goes, unless released.
class PrivateTempFolder {
public:
    // Makes "<temporary folder>/<prefix>XXXXXX"; throws VlxException when it cannot.
    explicit PrivateTempFolder(const std::string& prefix);
    ~PrivateTempFolder();
    PrivateTempFolder(const PrivateTempFolder&) = delete;
    PrivateTempFolder& operator=(const PrivateTempFolder&) = delete;

    const std::string& path() const { return path_; }
    // Leaves the folder on disk for someone else to remove.
    void release();

    // Removes every folder of this process that is neither gone nor released. For the
    // application's end: work that still holds one (a download) will never unwind.
    static void removeAllHeld();
    // True while an object of this process holds the folder at path.
    static bool isHeld(const std::string& path);

private:
    std::string path_;
    bool released_ = false;
};

}  // namespace vlx
