/*
 * Builds the fallback message window: a scroll area over a column of entries, with an OK button
 * beneath. add() inserts a new entry above the trailing stretch, records its text in messages_,
 * then resizes, shows and raises the window. done() removes every entry and clears messages_ once
 * the dialog closes, so the next add() starts a fresh list. messages_ holds one string per entry
 * widget, in the same order.
 */
#include "app/notifications/MessageListWindow.h"

#include <algorithm>
#include <memory>

#include <QDialogButtonBox>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>

namespace vlx {

namespace {

constexpr int listWidth = 420;

// A Qt child: its parent, or the layout it goes into, owns it.
template <typename T, typename... Args>
T* child(Args&&... args) {
    // The unique_ptr is released at once, so the object belongs only to the Qt parent or layout it
    // is given.
    return std::make_unique<T>(std::forward<Args>(args)...).release();
}

QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* label = child<QLabel>(parent);
    // Plain text, so markup in a title or message shows as typed instead of being rendered.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

}  // namespace

MessageListWindow::MessageListWindow()
    : QDialog(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      scroller_(child<QScrollArea>(this)),
      list_(child<QWidget>()),
      entries_(child<QVBoxLayout>(list_)) {
    setWindowTitle(QStringLiteral("vantrel"));
    setAccessibleName(windowTitle());
    setWindowModality(Qt::NonModal);
    entries_->setContentsMargins(0, 0, 0, 0);
    // The stretch stays last: entries go in before it, so they pack at the top, and done() keeps
    // only it.
    entries_->addStretch(1);
    scroller_->setWidget(list_);
    scroller_->setWidgetResizable(true);
    scroller_->setFrameShape(QFrame::NoFrame);
    scroller_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* buttons = child<QDialogButtonBox>(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    auto* layout = child<QVBoxLayout>(this);
    layout->addWidget(scroller_, 1);
    layout->addWidget(buttons);
}

void MessageListWindow::add(const QString& title, const QString& message) {
    // A title of "vantrel" or "" gives the message alone; a title such as "Backup" gives a bold
    // heading above it.
    const bool named = !title.isEmpty() && title != QStringLiteral("vantrel");
    auto* entry = child<QWidget>(list_);
    auto* lines = child<QVBoxLayout>(entry);
    lines->setContentsMargins(0, 0, 0, 0);
    // A separator goes only between entries, so the first entry of a list has none.
    if (!messages_.isEmpty()) {
        auto* rule = child<QFrame>(entry);
        rule->setFrameShape(QFrame::HLine);
        lines->addWidget(rule);
    }
    if (named) {
        QLabel* heading = plainLabel(title, entry);
        QFont bold = heading->font();
        bold.setBold(true);
        heading->setFont(bold);
        lines->addWidget(heading);
    }
    lines->addWidget(plainLabel(message, entry));
    // Inserting before the stretch works like this: with three entries and the stretch, count() is
    // 4, so the new entry lands at index 3.
    entries_->insertWidget(entries_->count() - 1, entry);
    messages_.append(named ? title + QLatin1Char('\n') + message : message);

    // Sized before show(), so the window opens at its new size.
    fitToContent();
    show();
    raise();
    activateWindow();
    // The newest message comes into sight once the list has its new height.
    QMetaObject::invokeMethod(
        this, [this] { scroller_->verticalScrollBar()->setValue(scroller_->verticalScrollBar()->maximum()); },
        Qt::QueuedConnection);
}

void MessageListWindow::fitToContent() {
    // A fixed width lets heightForWidth measure the wrapped labels at exactly that width.
    list_->setFixedWidth(listWidth);
    const int content = list_->hasHeightForWidth() ? list_->heightForWidth(listWidth) : list_->sizeHint().height();
    // As tall as the list up to half the screen; beyond that it scrolls.
    int room = 600;
    if (QScreen* screen = QGuiApplication::primaryScreen()) room = screen->availableGeometry().height() / 2;
    // Room is left for the scroll bar. For example, content 900 on a screen with 1000 available
    // gives a minimum height of 500, and the rest scrolls.
    scroller_->setMinimumSize(listWidth + scroller_->verticalScrollBar()->sizeHint().width(), std::min(content, room));
    adjustSize();
}

void MessageListWindow::done(int result) {
    // Closed: every message on the list has been seen.
    QDialog::done(result);
    // Only the stretch is left. Each entry's widget is deleted later by the event loop, and the
    // layout item by the unique_ptr.
    while (entries_->count() > 1) {
        std::unique_ptr<QLayoutItem> item{entries_->takeAt(0)};
        if (QWidget* widget = item->widget()) widget->deleteLater();
    }
    messages_.clear();
}

}  // namespace vlx
