#include "app/views/SettingsWindow.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QToolTip>
#include <QVBoxLayout>

#include "app/assets/AssetNames.h"
#include "app/views/Color.h"
#include "app/views/LocalizedText.h"
#include "app/views/QtChild.h"
#include "app/views/WindowAccessible.h"

namespace vlx {

namespace {

constexpr int titleBarAllowance = 48;
constexpr int focusMargin = 8;  // room for the focus ring around the control

}  // namespace

SettingsWindow::SettingsWindow(std::shared_ptr<VantrelViewModel> viewModel, const AssetCatalog& assets,
                               LogSharingMenu::Services sharing)
    : QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint),
      view_(makeChild<SettingsView>(std::move(viewModel), std::move(sharing), this)),
      mover_(makeChild<DragToMove>(this)) {
    WindowAccessible::mark(this);
    // Named for the application, so it is not taken for the desktop's own settings.
    setWindowTitle(localizedText("SettingsWindowTitle"));
    setAccessibleName(windowTitle());
    const QIcon icon = assets.image(AssetNames::settingsIcon);
    if (!icon.isNull()) setWindowIcon(icon);

    // Dark throughout; the corners around the rounded panel show the header colour.
    QPalette palette = this->palette();
    if (auto header = assets.color(AssetNames::windowsHeaderColor)) {
        palette.setColor(QPalette::Window, *header);
        setAutoFillBackground(true);
    }
    palette.setColor(QPalette::WindowText, Qt::white);
    palette.setColor(QPalette::ToolTipBase, Color::windowsHeaderBg());
    palette.setColor(QPalette::ToolTipText, Qt::white);
    setPalette(palette);

    // The panel scrolls where the screen is too small for it, so every control stays reachable.
    auto* scroller = makeChild<QScrollArea>(this);
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroller->setWidget(view_);
    scroller->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    scroller->viewport()->setAutoFillBackground(false);
    scroller->setFocusPolicy(Qt::NoFocus);
    // Slim and light on the dark window, as the log's scroll bar.
    for (QScrollBar* bar : {scroller->verticalScrollBar(), scroller->horizontalScrollBar()}) {
        bar->setStyleSheet(
            QStringLiteral("QScrollBar { background: transparent; width: 10px; height: 10px; }"
                           "QScrollBar::handle { background: rgba(255, 255, 255, 0.45); border-radius: 4px; "
                           "min-height: 24px; min-width: 24px; margin: 1px; }"
                           "QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; }"
                           "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }"));
    }
    auto* layout = makeChild<QVBoxLayout>(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroller);
    // Whatever takes the keyboard comes into sight, however it got it (Tab, a click, Apply
    // pointing at a refused field); a field with the box drawn around it.
    connect(qApp, &QApplication::focusChanged, this, [this, scroller](QWidget* /*old*/, QWidget* now) {
        if (!now || !view_->isAncestorOf(now)) return;
        QWidget* shown = qobject_cast<QLineEdit*>(now) ? now->parentWidget() : now;
        scroller->ensureWidgetVisible(shown, focusMargin, focusMargin);
    });
    // The window takes the panel's size where the screen has room for it; it cannot be resized.
    QSize size = view_->size();
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        // The title bar and the desktop's panels take their share of the screen too.
        const QSize room = screen->availableGeometry().size() - QSize(0, titleBarAllowance);
        if (size.height() > room.height())
            size = QSize(size.width() + scroller->verticalScrollBar()->sizeHint().width(), room.height());
        if (size.width() > room.width()) size.setWidth(room.width());
    }
    setFixedSize(size);

    // Esc closes an open help text first; otherwise the window, as its close button does,
    // and unapplied typing is dropped.
    auto* escape = makeChild<QShortcut>(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, [this] {
        if (QToolTip::isVisible()) {
            QToolTip::hideText();
            return;
        }
        close();
    });

    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
}

void SettingsWindow::bringToFront() {
    if (isMinimized()) showNormal();
    show();
    raise();
    activateWindow();
}

}  // namespace vlx
