#include "app/views/TrayMenuWindow.h"

#include <algorithm>
#include <memory>

#include <QAction>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QScreen>
#include <QShortcut>
#include <QStyle>

#include "app/views/Font.h"
#include "app/views/LineLimitedLabel.h"
#include "app/views/QtChild.h"
#include "app/views/SideBySide.h"
#include "app/views/WindowAccessible.h"

namespace vlx {

namespace {

constexpr int windowGap = 12;
constexpr int narrowest = 200;    // at text scale 1; the state wraps within it
constexpr int screenMargin = 12;  // kept free at either side of the screen when the window is wide

}  // namespace

TrayMenuWindow::TrayMenuWindow(QMenu* menu, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint),
      menu_(menu),
      icon_(makeChild<QLabel>(this)),
      status_(makeChild<LineLimitedLabel>(LineLimitedLabel::unlimited, Qt::AlignLeft, this)) {
    WindowAccessible::mark(this);
    // The desktop's text scaling reaches our windows only through us.
    setFont(Font::scaled(font()));
    setWindowTitle(QStringLiteral("vantrel"));
    setAccessibleName(QStringLiteral("vantrel"));

    auto* layout = makeChild<QVBoxLayout>(this);
    auto* header = makeChild<QHBoxLayout>();
    layout->addLayout(header);
    icon_->setAccessibleName(QStringLiteral("vantrel"));
    header->addWidget(icon_);
    header->addWidget(status_, 1, Qt::AlignVCenter);
    items_ = makeChild<QVBoxLayout>();
    layout->addLayout(items_);
    layout->addStretch(1);

    auto* escape = makeChild<QShortcut>(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);

    if (menu_) menu_->installEventFilter(this);
    rebuild();
}

void TrayMenuWindow::setStatusIcon(const QIcon& icon) {
    const int side = Font::scaled(style()->pixelMetric(QStyle::PM_LargeIconSize));
    icon_->setPixmap(icon.pixmap(side, side));
    setWindowIcon(icon);
}

void TrayMenuWindow::setStatusText(const QString& text) {
    status_->setText(text);
    status_->setAccessibleName(text);
    fit();
}

void TrayMenuWindow::bringToFront(QWidget* beside) {
    if (isMinimized()) showNormal();
    if (!isVisible()) {
        fit();
        placeOnOpening(beside);
    }
    show();
    raise();
    activateWindow();
    const auto shown = buttons();
    for (QPushButton* first : shown) {
        if (first->isEnabled() && first->isVisible()) {
            first->setFocus(Qt::ActiveWindowFocusReason);
            break;
        }
    }
}

void TrayMenuWindow::placeOnOpening(QWidget* beside) {
    QScreen* screen = beside && beside->isVisible() ? beside->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    if (!beside || !beside->isVisible()) {
        move(area.left() + area.width() / 8, area.top() + area.height() / 8);
        return;
    }
    // Not yet shown, this window has no frame: it gets the other window's.
    const QRect other = beside->frameGeometry();
    const QSize frame = size() + (other.size() - beside->size());
    const SideBySide placed = SideBySide::place(other, frame, area, windowGap);
    if (placed.first != other.topLeft()) beside->move(placed.first);
    move(placed.second);
}

void TrayMenuWindow::placeBeside(QWidget& opening) {
    QScreen* screen = this->screen();
    if (!screen || !isVisible()) return;
    const QRect area = screen->availableGeometry();
    const QRect menu = frameGeometry();
    // Not yet shown, the other window has no frame: it gets this one's.
    const QSize frame = opening.size() + (menu.size() - size());
    const int top = SideBySide::within(menu.top(), frame.height(), area.top(), area.height());
    if (menu.left() + menu.width() + windowGap + frame.width() <= area.left() + area.width()) {
        opening.move(menu.left() + menu.width() + windowGap, top);
    } else if (menu.left() - windowGap - frame.width() >= area.left()) {
        opening.move(menu.left() - windowGap - frame.width(), top);
    } else {
        // As at first start: the other window first, this one beside it.
        const QRect other(SideBySide::within(opening.x(), frame.width(), area.left(), area.width()),
                          SideBySide::within(opening.y(), frame.height(), area.top(), area.height()), frame.width(),
                          frame.height());
        const SideBySide placed = SideBySide::place(other, menu.size(), area, windowGap);
        opening.move(placed.first);
        move(placed.second);
    }
}

std::vector<QPushButton*> TrayMenuWindow::buttons() const {
    std::vector<QPushButton*> list;
    for (int i = 0; i < items_->count(); ++i)
        if (auto* button = qobject_cast<QPushButton*>(items_->itemAt(i)->widget())) list.push_back(button);
    return list;
}

QPushButton* TrayMenuWindow::button(const QString& text) const {
    for (QPushButton* candidate : buttons())
        if (candidate->text() == text) return candidate;
    return nullptr;
}

bool TrayMenuWindow::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if (watched == menu_ && !rebuildQueued_ &&
        (type == QEvent::ActionAdded || type == QEvent::ActionRemoved || type == QEvent::ActionChanged)) {
        // Once per burst of changes, after the menu has settled.
        rebuildQueued_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                rebuildQueued_ = false;
                rebuild();
            },
            Qt::QueuedConnection);
    }
    return QWidget::eventFilter(watched, event);
}

void TrayMenuWindow::rebuild() {
    const bool hadFocus = isActiveWindow() && focusWidget();
    // takeAt hands the layout item over; its button goes once the current event is done.
    while (std::unique_ptr<QLayoutItem> item{items_->takeAt(0)}) {
        if (QWidget* widget = item->widget()) widget->deleteLater();
    }
    if (!menu_) return;
    QPushButton* first = nullptr;
    for (QAction* action : menu_->actions()) {
        if (action->isSeparator()) {
            items_->addSpacing(8);
            continue;
        }
        auto* button = makeChild<QPushButton>(action->text(), this);
        button->setEnabled(action->isEnabled());
        button->setVisible(action->isVisible());
        button->setAutoDefault(true);  // Return presses the focused button, as Space does
        button->setAccessibleName(action->text());
        connect(button, &QPushButton::clicked, action, &QAction::trigger);
        items_->addWidget(button);
        if (!first && button->isEnabled()) first = button;
    }
    // The keyboard stays in the window when the pressed button went away with the rebuild.
    if (hadFocus && first) first->setFocus(Qt::OtherFocusReason);
    fit();
}

void TrayMenuWindow::fit() {
    // A window does not take its wrapped state's height for its width by itself: left to
    // the layout, a long state squashes the buttons and is cut. The width stays the
    // buttons', so the window only grows downwards; never wider than the screen, where a
    // long word (a link) breaks instead.
    layout()->activate();
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect();
    const QSize chrome = frameGeometry().size() - size();
    int width = std::max(minimumSizeHint().width(), Font::scaled(narrowest));
    if (area.isValid()) width = std::min(width, area.width() - 2 * screenMargin - chrome.width());
    resize(width, layout()->totalHeightForWidth(width));
    if (!isVisible() || !area.isValid()) return;
    // Grown where it stands, it is moved back onto the screen.
    const QRect frame = frameGeometry();
    const QPoint onScreen(SideBySide::within(frame.left(), frame.width(), area.left(), area.width()),
                          SideBySide::within(frame.top(), frame.height(), area.top(), area.height()));
    if (onScreen != frame.topLeft()) move(pos() + (onScreen - frame.topLeft()));
}

}  // namespace vlx
