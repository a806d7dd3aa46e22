#include "app/views/TrayMenuWindow.h"

#include <memory>

#include <QAction>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QScreen>
#include <QShortcut>
#include <QStyle>

#include "app/views/QtChild.h"
#include "app/views/WindowAccessible.h"

namespace vlx {

TrayMenuWindow::TrayMenuWindow(QMenu* menu, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint),
      menu_(menu),
      icon_(makeChild<QLabel>(this)),
      status_(makeChild<QLabel>(this)) {
    WindowAccessible::mark(this);
    setWindowTitle(QStringLiteral("vantrel"));
    setAccessibleName(QStringLiteral("vantrel"));

    auto* layout = makeChild<QVBoxLayout>(this);
    auto* header = makeChild<QHBoxLayout>();
    layout->addLayout(header);
    icon_->setAccessibleName(QStringLiteral("vantrel"));
    header->addWidget(icon_);
    status_->setWordWrap(true);
    status_->setTextInteractionFlags(Qt::NoTextInteraction);
    header->addWidget(status_, 1);
    items_ = makeChild<QVBoxLayout>();
    layout->addLayout(items_);
    layout->addStretch(1);

    auto* escape = makeChild<QShortcut>(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);

    if (menu_) menu_->installEventFilter(this);
    rebuild();
}

void TrayMenuWindow::setStatus(const QIcon& icon, const QString& text) {
    const int side = style()->pixelMetric(QStyle::PM_LargeIconSize);
    icon_->setPixmap(icon.pixmap(side, side));
    // The tooltip's first line names the application, which the title already does.
    status_->setText(text.section(QLatin1Char('\n'), -1));
    status_->setAccessibleName(status_->text());
}

void TrayMenuWindow::bringToFront() {
    if (isMinimized()) showNormal();
    if (!isVisible()) {
        adjustSize();
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            // Beside the settings window, which opens in the middle.
            const QRect area = screen->availableGeometry();
            move(area.left() + area.width() / 8, area.top() + area.height() / 8);
        }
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
    adjustSize();
}

}  // namespace vlx
