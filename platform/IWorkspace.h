#pragma once

#include <string>

namespace vlx::platform {

// Opening files, folders and URLs with the desktop's default applications.
class IWorkspace {
public:
    virtual ~IWorkspace() = default;
    // Opens a file, folder or URL; true when the opener accepted it.
    virtual bool open(const std::string& pathOrUrl) = 0;
    // Shows a file selected in the file manager; true when something was shown.
    virtual bool revealInFileManager(const std::string& path) = 0;
};

}  // namespace vlx::platform
