#pragma once

#include <string>

namespace vlx {

// The application folder and opening files with the user's default application.
class IFileManager {
public:
    virtual ~IFileManager() = default;
    // Absolute path of a name inside the application folder ("" names the folder itself).
    virtual std::string providePath(const std::string& name) = 0;
    // Opens a file or folder with its default application; true when it was opened.
    virtual bool openInEditor(const std::string& path) = 0;
};

}  // namespace vlx
