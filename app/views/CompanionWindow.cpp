#include "app/views/CompanionWindow.h"

#include <algorithm>

#include <QApplication>
#include <QEvent>
#include <QScreen>

#include "app/views/Font.h"
#include "app/views/QtChild.h"
#include "app/views/SettingsWindow.h"
#include "app/views/SideBySide.h"
#include "app/views/TrayMenuWindow.h"

namespace vlx {

namespace {

// The shown window of that kind, the active one where several are shown.
template <typename Window>
QWidget* shown() {
    QWidget* found = nullptr;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!dynamic_cast<Window*>(window) || !window->isVisible()) continue;
        found = window;
        if (window->isActiveWindow()) break;
    }
    return found;
}

}  // namespace

CompanionWindow::CompanionWindow(QWidget& window) : QObject(&window), window_(window) {
    window.installEventFilter(this);
}

void CompanionWindow::adopt(QWidget& window) {
    // The desktop's text scaling reaches our windows only through us.
    window.setFont(Font::scaled(window.font()));
    makeChild<CompanionWindow>(window);
}

QPoint CompanionWindow::place(const QRect& settings, const QRect& menu, const QSize& frame, const QRect& area) {
    // Beside both where there is room.
    if (menu.isValid()) {
        const QRect both = settings.united(menu);
        const SideBySide placed = SideBySide::place(both, frame, area, gap);
        if (placed.first == both.topLeft()) return placed.second;
    }
    const SideBySide placed = SideBySide::place(settings, frame, area, gap);
    const int areaEnd = area.left() + area.width();
    // Else in the menu window's column, below or above it, where that covers no more of
    // the settings window than its far end.
    if (menu.isValid()) {
        const bool right = menu.center().x() > settings.center().x();
        const int x = right ? std::min(menu.left(), areaEnd - frame.width())
                            : std::max(area.left(), menu.left() + menu.width() - frame.width());
        for (const int y : {menu.top() + menu.height() + gap, menu.top() - gap - frame.height()}) {
            const QRect candidate(QPoint(x, y), frame);
            const bool onScreen = area.contains(candidate);
            const bool clearOfStart = !candidate.intersects(settings) || (right && x > settings.left());
            if (onScreen && clearOfStart) return candidate.topLeft();
        }
    }
    // Else beside the settings window alone, or over its far end.
    if (placed.first == settings.topLeft()) return placed.second;
    return {std::max(area.left(), areaEnd - frame.width()), placed.second.y()};
}

bool CompanionWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched != &window_ || event->type() != QEvent::Show || event->spontaneous() || delivering_)
        return QObject::eventFilter(watched, event);
    // The window takes its final size as it handles the event, before it is on screen:
    // it goes to its place after that and before it appears.
    delivering_ = true;
    QCoreApplication::sendEvent(&window_, event);
    delivering_ = false;
    moveBesideSettings();
    return true;
}

void CompanionWindow::moveBesideSettings() {
    QWidget* settings = shown<SettingsWindow>();
    if (!settings || settings == &window_) return;
    QWidget* menu = shown<TrayMenuWindow>();
    QScreen* screen = settings->screen();
    if (!screen) return;
    // Not yet on screen, this window has no frame: it gets the settings window's.
    const QRect settingsFrame = settings->frameGeometry();
    const QSize frame = window_.size() + (settingsFrame.size() - settings->size());
    const QPoint at = place(settingsFrame, menu ? menu->frameGeometry() : QRect(), frame, screen->availableGeometry());
    // Not yet framed, the window is moved by its inside: it goes where its frame will
    // leave room for the settings window's frame.
    const bool framed = window_.frameGeometry() != window_.geometry();
    window_.move(framed ? at : at + (settings->geometry().topLeft() - settingsFrame.topLeft()));
}

}  // namespace vlx
