#include "app/views/SettingsWindow.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>
#include <QWindow>

#include "app/assets/AssetNames.h"
#include "app/views/Color.h"
#include "app/views/LocalizedText.h"
#include "app/views/QtChild.h"

namespace vlx {

SettingsWindow::SettingsWindow(std::shared_ptr<VantrelViewModel> viewModel, const AssetCatalog& assets,
                               LogSharingMenu::Services sharing)
    : QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint),
      view_(makeChild<SettingsView>(std::move(viewModel), std::move(sharing), this)) {
    setWindowTitle(QStringLiteral("  ") + localizedText("SettingsTitle"));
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

    auto* layout = makeChild<QVBoxLayout>(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    // The window takes the panel's fixed size and cannot be resized.
    setFixedSize(SettingsView::panelSize);

    // Esc closes the window as its close button does; unapplied typing is dropped.
    auto* escape = makeChild<QShortcut>(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);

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

void SettingsWindow::mousePressEvent(QMouseEvent* event) {
    // Presses that no control took arrive here: the window moves with the pointer.
    if (event->button() == Qt::LeftButton && windowHandle() && windowHandle()->startSystemMove()) {
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

}  // namespace vlx
