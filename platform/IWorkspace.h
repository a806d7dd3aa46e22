#pragma once

#include <functional>
#include <string>

namespace vlx::platform {

// Opening files, folders and URLs with the desktop's default applications.
class IWorkspace {
public:
    // Why an opener failed, as a line for the log; may be called on another thread.
    using FailureReport = std::function<void(const std::string& why)>;

    virtual ~IWorkspace() = default;
    // Starts the opener of a file, folder or URL without waiting for it: it may run as long
    // as the program it opens. True when it started; should it fail, onFailure says why.
    virtual bool open(const std::string& pathOrUrl, FailureReport onFailure = {}) = 0;
    // Shows a file selected in the file manager, or else opens its folder; waits a few
    // seconds at most for the file manager. True when something was shown.
    virtual bool revealInFileManager(const std::string& path) = 0;
};

}  // namespace vlx::platform
