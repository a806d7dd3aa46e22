#pragma once

#include <memory>
#include <string>

#include <QMenu>

#include "platform/IProcessRunner.h"
#include "platform/IWorkspace.h"

namespace vlx {

// The ways this desktop offers to share the log file, as a small menu: copy the file
// (pastes as the file in a file manager, as its path in a text field), attach it to a new
// e-mail (only when xdg-email is installed) and show it in its folder. Nothing waits for
// the programs it starts.
class LogSharingMenu : public QMenu {
public:
    struct Services {
        std::shared_ptr<platform::IWorkspace> workspace;
        std::shared_ptr<platform::IProcessRunner> processRunner;
        std::string emailProgram;  // empty: no e-mail item
    };
    // The desktop's own: xdg-open and the file manager, xdg-email when found on PATH.
    static Services desktopServices();

    // logFailure hears why the mail program failed, should it end badly; on another thread.
    LogSharingMenu(std::string file, Services services, platform::IWorkspace::FailureReport logFailure,
                   QWidget* parent);

    // Puts the file on the clipboard as a file and as its path.
    static void copyFileToClipboard(const std::string& file);

private:
    void attachToEmail();
    void showInFolder();

    std::string file_;
    Services services_;
    platform::IWorkspace::FailureReport logFailure_;
};

}  // namespace vlx
