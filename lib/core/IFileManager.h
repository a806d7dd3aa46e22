#pragma once

#include <functional>
#include <string>

namespace vlx {

// The application folder and opening files with the user's default application.
class IFileManager {
public:
    virtual ~IFileManager() = default;
    // Absolute path of a name inside the application folder ("" names the folder itself).
    virtual std::string providePath(const std::string& name) = 0;
    // Why opening failed, as a line for the log; may be called on another thread.
    using FailureReport = std::function<void(const std::string& why)>;

    // Starts the default application of a file or folder without waiting for it; true when
    // its opener started. Should the opener fail later, onFailure says why.
    virtual bool openInEditor(const std::string& path, FailureReport onFailure = {}) = 0;
};

}  // namespace vlx
