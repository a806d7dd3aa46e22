#pragma once

#include <memory>

#include "platform/IProcessRunner.h"
#include "platform/IWorkspace.h"

namespace vlx::platform {

// xdg-open for opening; the org.freedesktop.FileManager1 interface (through
// gdbus) for revealing, falling back to opening the containing folder.
class XdgWorkspace : public IWorkspace {
public:
    explicit XdgWorkspace(std::shared_ptr<IProcessRunner> runner = nullptr);
    bool open(const std::string& pathOrUrl) override;
    bool revealInFileManager(const std::string& path) override;

private:
    std::shared_ptr<IProcessRunner> runner_;
};

}  // namespace vlx::platform
