#include "app/views/LogSharingMenu.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QStandardPaths>
#include <QUrl>

#include "app/views/LocalizedText.h"
#include "core/TaskExecutor.h"
#include "platform/process/PosixProcessRunner.h"
#include "platform/session/XdgWorkspace.h"

namespace vlx {

LogSharingMenu::Services LogSharingMenu::desktopServices() {
    auto runner = std::make_shared<platform::PosixProcessRunner>();
    return {std::make_shared<platform::XdgWorkspace>(runner), runner,
            QStandardPaths::findExecutable(QStringLiteral("xdg-email")).toStdString()};
}

LogSharingMenu::LogSharingMenu(std::string file, Services services, platform::IWorkspace::FailureReport logFailure,
                               QWidget* parent)
    : QMenu(parent), file_(std::move(file)), services_(std::move(services)), logFailure_(std::move(logFailure)) {
    addAction(localizedText("CopyLogFile"), this, [this] { copyFileToClipboard(file_); });
    if (!services_.emailProgram.empty()) addAction(localizedText("EmailLog"), this, [this] { attachToEmail(); });
    addAction(localizedText("ShowLogInFolder"), this, [this] { showInFolder(); });
}

void LogSharingMenu::copyFileToClipboard(const std::string& file) {
    const QUrl url = QUrl::fromLocalFile(QString::fromStdString(file));
    auto data = std::make_unique<QMimeData>();
    data->setUrls({url});
    data->setText(QString::fromStdString(file));
    // What GNOME and other file managers read to paste a copied file.
    data->setData(QStringLiteral("x-special/gnome-copied-files"), QByteArray("copy\n") + url.toEncoded());
    QApplication::clipboard()->setMimeData(data.release());  // the clipboard owns it
}

void LogSharingMenu::attachToEmail() {
    // The path goes as its own argument, never through a shell. The mail program may stay
    // open as long as the message is written: not waited for, and reaped when it ends.
    const std::string program = services_.emailProgram;
    const auto report = logFailure_;
    std::string error;
    const int pid = services_.processRunner->launchWatched(
        program, {"--attach", file_},
        [program, report](const platform::IProcessRunner::Result& result) {
            if (!report) return;
            if (!result.error.empty()) {
                report("Attaching the log to an e-mail failed: " + result.error);
            } else if (result.exitCode != 0) {
                report("Attaching the log to an e-mail failed: " + program + " ended with exit status " +
                       std::to_string(result.exitCode));
            }
        },
        &error);
    if (pid < 0 && report) report("Attaching the log to an e-mail failed: " + error);
}

void LogSharingMenu::showInFolder() {
    // Asking the file manager waits for its answer: not on the GUI thread.
    TaskExecutor::shared().detach(
        TaskExecutor::Priority::userInitiated,
        [workspace = services_.workspace, file = file_] { workspace->revealInFileManager(file); });
}

}  // namespace vlx
