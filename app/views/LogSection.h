#pragma once

#include <memory>

#include <QLabel>
#include <QPlainTextEdit>
#include <QWidget>

#include "app/model/VantrelViewModel.h"
#include "app/views/LogSharingMenu.h"
#include "app/views/WindowsStyleButton.h"

namespace vlx {

// The settings panel's log: its title, the newest lines (read only, scrollable) and the
// buttons that open the log's folder, open the log and share it.
class LogSection : public QWidget {
public:
    LogSection(std::shared_ptr<VantrelViewModel> viewModel, LogSharingMenu::Services sharing,
               QWidget* parent = nullptr);

    // Looks every text up again and shows the newest lines.
    void refresh();
    // Shows the view model's log text, keeping the place the reader scrolled to.
    void showLogText();

    QPlainTextEdit* logBox() const { return logBox_; }
    WindowsStyleButton* logFolderButton() const { return logFolderButton_; }
    WindowsStyleButton* openLogButton() const { return openLogButton_; }
    WindowsStyleButton* shareLogButton() const { return shareLogButton_; }

private:
    void shareLog();

    std::shared_ptr<VantrelViewModel> viewModel_;
    LogSharingMenu::Services sharing_;
    // Children, owned by their Qt parents.
    QLabel* title_ = nullptr;
    QPlainTextEdit* logBox_ = nullptr;
    WindowsStyleButton* logFolderButton_ = nullptr;
    WindowsStyleButton* openLogButton_ = nullptr;
    WindowsStyleButton* shareLogButton_ = nullptr;
};

}  // namespace vlx
