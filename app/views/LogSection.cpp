/*
 * Builds the settings panel's log section once, in the constructor: a title, a read-only wrapping
 * box showing the view model's log text, and a row of three buttons. Each child is handed to its
 * Qt parent through makeChild and a layout. refresh looks the localized texts up again and calls
 * showLogText, which copies viewModel_->logText into the box only when it has changed and puts the
 * scroll bar back where it was. The share button builds a fresh LogSharingMenu for the logger's
 * file on each press.
 */
#include "app/views/LogSection.h"

#include <QScrollBar>

#include "app/views/Color.h"
#include "app/views/Font.h"
#include "app/views/LocalizedText.h"
#include "app/views/PanelStyle.h"
#include "app/views/TextColor.h"
#include "app/views/QtChild.h"

namespace vlx {

namespace {
// Passed through Font::scaled, so the box keeps the same proportions at any text scaling.
constexpr int logBoxHeight = 163;
// The width argument given to each of the three WindowsStyleButton children.
constexpr int logButtonWidth = 150;
}  // namespace

LogSection::LogSection(std::shared_ptr<VantrelViewModel> viewModel, LogSharingMenu::Services sharing, QWidget* parent)
    : QWidget(parent), viewModel_(std::move(viewModel)), sharing_(std::move(sharing)) {
    auto* layout = PanelStyle::stack(QBoxLayout::TopToBottom, this, Font::scaled(12));
    title_ = makeChild<QLabel>(localizedText("Log"));
    title_->setFont(Font::vlxFontRegular(14, std::nullopt));
    setTextColor(title_, Color::windowsTextPurple());
    layout->addWidget(title_);

    logBox_ = makeChild<QPlainTextEdit>();
    logBox_->setFixedHeight(Font::scaled(logBoxHeight));
    logBox_->setReadOnly(true);
    logBox_->setTabChangesFocus(true);
    logBox_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    logBox_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Breaks a long path or word with no space in it, which the disabled horizontal bar could not
    // otherwise show.
    logBox_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // Always on, so the text width, and with it the wrapping, stays the same when the text first
    // grows past the box.
    logBox_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    logBox_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    logBox_->setFont(Font::vlxFontLight(12, std::nullopt));
    logBox_->document()->setDocumentMargin(8);
    // A slim, light scroll indicator that suits the dark panel.
    logBox_->setStyleSheet(
        QStringLiteral("QPlainTextEdit { background: transparent; color: white; border: 1px solid %1; "
                       "border-radius: 3px; selection-background-color: %2; selection-color: black; }"
                       "QScrollBar:vertical { background: transparent; width: 8px; margin: 2px 1px 2px 0px; }"
                       "QScrollBar::handle:vertical { background: rgba(255, 255, 255, 0.3); border-radius: 3px; "
                       "min-height: 20px; }"
                       "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; }"
                       "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }")
            .arg(PanelStyle::css(Color::windowsFieldBorder()), PanelStyle::css(Color::windowsToggleActive())));
    layout->addWidget(logBox_);

    auto* buttons = makeChild<QWidget>();
    auto* buttonLayout = PanelStyle::stack(QBoxLayout::LeftToRight, buttons, Font::scaled(10));
    buttonLayout->setContentsMargins(0, Font::scaled(8), 0, 0);
    logFolderButton_ = makeChild<WindowsStyleButton>(localizedText("LogFile"), logButtonWidth,
                                                     [this] { viewModel_->openLogsFolder(); });
    openLogButton_ =
        makeChild<WindowsStyleButton>(localizedText("OpenLog"), logButtonWidth, [this] { viewModel_->openLogFile(); });
    shareLogButton_ = makeChild<WindowsStyleButton>(localizedText("ShareLog"), logButtonWidth, [this] { shareLog(); });
    // The list order is the left-to-right order of the buttons; the stretch after them keeps them
    // at the left.
    for (auto* button : {logFolderButton_, openLogButton_, shareLogButton_}) buttonLayout->addWidget(button);
    buttonLayout->addStretch(1);
    layout->addWidget(buttons);
}

void LogSection::refresh() {
    title_->setText(localizedText("Log"));
    logFolderButton_->setTitle(localizedText("LogFile"));
    openLogButton_->setTitle(localizedText("OpenLog"));
    shareLogButton_->setTitle(localizedText("ShareLog"));
    showLogText();
}

void LogSection::showLogText() {
    const QString text = QString::fromStdString(viewModel_->logText.get());
    // Skipping unchanged text keeps the reader's selection, which setPlainText would drop.
    if (logBox_->toPlainText() == text) return;
    // A new line must not take the reader away from where they scrolled to.
    const int position = logBox_->verticalScrollBar()->value();
    logBox_->setPlainText(text);
    // setValue clamps to the new range: a reader at 900 whose text shrank to a maximum of 400
    // lands at 400.
    logBox_->verticalScrollBar()->setValue(position);
}

void LogSection::shareLog() {
    auto file = viewModel_->logger()->getLogFileURL();
    // No log file means no menu.
    if (!file) return;
    // A new menu on each press, parented to the top-level window and deleted once it closes, so
    // menus do not pile up.
    auto* menu = makeChild<LogSharingMenu>(*file, sharing_, viewModel_->openerFailureLog(), window());
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Below the button, as a pull-down opens; the toolkit keeps it on the screen.
    menu->popup(shareLogButton_->mapToGlobal(QPoint(0, shareLogButton_->rect().height())));
}

}  // namespace vlx
