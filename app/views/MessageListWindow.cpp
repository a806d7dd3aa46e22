#include "app/views/MessageListWindow.h"

#include <algorithm>
#include <memory>

#include <QCloseEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>

#include "app/views/AlertLabel.h"
#include "app/views/CompanionWindow.h"
#include "app/views/Font.h"
#include "app/views/LocalizedText.h"
#include "app/views/QtChild.h"
#include "app/views/WindowAccessible.h"
#include "app/views/WrappedText.h"

namespace vlx {

namespace {

constexpr int listWidth = 300;    // narrow enough to stand beside the settings window on a 1280 pixel wide screen
constexpr int screenMargin = 12;  // kept free at either side of a narrow screen

template <typename Label>
Label* plainLabel(const QString& text, QWidget* parent) {
    auto* label = makeChild<Label>(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

}  // namespace

std::unique_ptr<MessageList> MessageListWindow::make() { return std::make_unique<MessageListWindow>(); }

MessageListWindow::MessageListWindow()
    : MessageList(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      scroller_(makeChild<QScrollArea>(this)),
      list_(makeChild<QWidget>()),
      entries_(makeChild<QVBoxLayout>(list_)),
      close_(makeChild<QPushButton>(localizedText("OK"), this)) {
    WindowAccessible::mark(this);
    setWindowTitle(localizedText("MessagesWindowTitle"));
    setAccessibleName(windowTitle());
    // A message comes while the user works elsewhere: the keyboard stays where it is.
    setAttribute(Qt::WA_ShowWithoutActivating);
    CompanionWindow::adopt(*this);

    entries_->setContentsMargins(0, 0, 0, 0);
    entries_->addStretch(1);
    list_->setAccessibleName(windowTitle());
    scroller_->setWidget(list_);
    scroller_->setWidgetResizable(true);
    scroller_->setFrameShape(QFrame::NoFrame);
    scroller_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller_->setFocusPolicy(Qt::NoFocus);
    // Closing the window marks every message seen: only a deliberate press does that, never
    // a Return meant for another window.
    close_->setAutoDefault(false);
    close_->setDefault(false);
    connect(close_, &QPushButton::clicked, this, &QWidget::close);
    auto* escape = makeChild<QShortcut>(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);

    auto* layout = makeChild<QVBoxLayout>(this);
    // The window is as large as its list, which is what fitToContent sizes.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(scroller_);
    layout->addWidget(close_, 0, Qt::AlignRight);
}

void MessageListWindow::add(const QString& title, const QString& message, const QDateTime& raisedAt) {
    const bool named = !title.isEmpty() && title != QStringLiteral("vantrel");
    const QString time = raisedAt.toLocalTime().toString(QStringLiteral("HH:mm:ss"));
    auto* entry = makeChild<QWidget>(list_);
    auto* lines = makeChild<QVBoxLayout>(entry);
    lines->setContentsMargins(0, 0, 0, 0);
    if (!messages_.isEmpty()) {
        auto* rule = makeChild<QFrame>(entry);
        rule->setFrameShape(QFrame::HLine);
        lines->addWidget(rule);
    }
    auto* heading = makeChild<QHBoxLayout>();
    lines->addLayout(heading);
    heading->addWidget(plainLabel<QLabel>(time, entry));
    if (named) {
        auto* titleLabel = plainLabel<QLabel>(title, entry);
        QFont bold = titleLabel->font();
        bold.setBold(true);
        titleLabel->setFont(bold);
        heading->addWidget(titleLabel, 1);
    } else {
        heading->addStretch(1);
    }
    // Broken where the label would not: a word wider than the list (a link) runs on in lines.
    auto* text = plainLabel<AlertLabel>(QString(), entry);
    const QString shown = brokenLongWords(message, text->font(), lineWidth());
    // Heard with the message: when it came and what it is about.
    text->setAccessibleDescription(named ? time + QStringLiteral(", ") + title : time);
    text->hide();  // it appears once, as it is announced
    lines->addWidget(text);
    entry->setAccessibleName(named ? time + QStringLiteral(" ") + title : time);
    entries_->insertWidget(entries_->count() - 1, entry);
    // Shown now, not once the event loop gets to it, so the window's new size counts it.
    entry->show();
    text->announce(shown);
    messages_.append(named ? title + QLatin1Char('\n') + message : message);

    fitToContent();
    // Placed again: the settings and menu windows may have moved or grown since it opened.
    CompanionWindow::bringUp(*this);
    // The newest message comes into sight once the list has its new height.
    QPointer<QWidget> newest(entry);
    QMetaObject::invokeMethod(
        this,
        [this, newest] {
            scroller_->verticalScrollBar()->setValue(scroller_->verticalScrollBar()->maximum());
            if (newest) scroller_->ensureWidgetVisible(newest, 0, 0);
        },
        Qt::QueuedConnection);
}

int MessageListWindow::lineWidth() const {
    const int wanted = Font::scaled(listWidth);
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen) return wanted;
    // Never wider than the screen less a margin, with the window's frame, margins and scroll bar.
    const QMargins margins = layout()->contentsMargins();
    const int around = frameGeometry().width() - width() + margins.left() + margins.right() +
                       scroller_->verticalScrollBar()->sizeHint().width();
    return std::max(1, std::min(wanted, screen->availableGeometry().width() - 2 * screenMargin - around));
}

void MessageListWindow::fitToContent() {
    const int width = lineWidth();
    list_->setFixedWidth(width);
    entries_->activate();
    const int content = list_->hasHeightForWidth() ? list_->heightForWidth(width) : list_->sizeHint().height();
    // As tall as the list up to half the screen; beyond that it scrolls.
    int room = 600;
    if (QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen())
        room = screen->availableGeometry().height() / 2;
    const bool scrolls = content > room;
    scroller_->setFixedSize(width + (scrolls ? scroller_->verticalScrollBar()->sizeHint().width() : 0),
                            std::min(content, room));
    scroller_->setVerticalScrollBarPolicy(scrolls ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    layout()->activate();
}

void MessageListWindow::closeEvent(QCloseEvent* event) {
    // Closed: every message on the list has been seen.
    MessageList::closeEvent(event);
    while (entries_->count() > 1) {
        std::unique_ptr<QLayoutItem> item{entries_->takeAt(0)};
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
    }
    messages_.clear();
}

}  // namespace vlx
