#pragma once

#include <memory>

#include "platform/IProcessRunner.h"
#include "platform/IWorkspace.h"

namespace vlx::platform {

// xdg-open (found on PATH) for opening, started detached: where it runs the program it
// opens in the foreground it lasts as long as that program, so nobody waits for it. The
// org.freedesktop.FileManager1 interface (through gdbus, with a time-out) for revealing,
// falling back to opening the containing folder. A failure nobody asked to hear of goes to
// standard error.
class XdgWorkspace : public IWorkspace {
public:
    explicit XdgWorkspace(std::shared_ptr<IProcessRunner> runner = nullptr);
    // How long revealing waits for the file manager's answer.
    static constexpr int revealTimeoutSeconds = 5;

    bool open(const std::string& pathOrUrl, FailureReport onFailure = {}) override;
    bool revealInFileManager(const std::string& path) override;

private:
    std::shared_ptr<IProcessRunner> runner_;
};

}  // namespace vlx::platform
