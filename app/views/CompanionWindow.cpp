#include "app/views/CompanionWindow.h"

#include <algorithm>

#include <QApplication>
#include <QEvent>
#include <QScreen>
#include <QWindow>

#include "app/views/Font.h"
#include "app/views/QtChild.h"
#include "app/views/SettingsWindow.h"
#include "app/views/TrayMenuWindow.h"

namespace vlx {

namespace {

constexpr const char* companionProperty = "vlxCompanionWindow";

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
    window.setProperty(companionProperty, true);
    window.installEventFilter(this);
}

void CompanionWindow::adopt(QWidget& window) {
    // The desktop's text scaling reaches our windows only through us.
    window.setFont(Font::scaled(window.font()));
    makeChild<CompanionWindow>(window);
}

QPoint CompanionWindow::place(const QRect& settings, const QRect& menu, const std::vector<QRect>& others,
                              const QSize& frame, const QRect& area) {
    const int areaEnd = area.left() + area.width();
    // The start of a length placed within [low, low + room), or low where it does not fit.
    const auto within = [](int start, int length, int low, int room) {
        return std::max(low, std::min(start, low + room - length));
    };
    const int top = within(settings.top(), frame.height(), area.top(), area.height());
    std::vector<QPoint> candidates;
    const auto beside = [&](const QRect& first) {
        candidates.emplace_back(first.left() + first.width() + gap, top);
        candidates.emplace_back(first.left() - gap - frame.width(), top);
    };
    // Beside both; else in the menu window's column, below or above it, where that covers
    // no more of the settings window than its far end; else beside the settings window alone.
    if (menu.isValid()) {
        beside(settings.united(menu));
        const bool right = menu.center().x() > settings.center().x();
        const int x = right ? std::min(menu.left(), areaEnd - frame.width())
                            : std::max(area.left(), menu.left() + menu.width() - frame.width());
        candidates.emplace_back(x, menu.top() + menu.height() + gap);
        candidates.emplace_back(x, menu.top() - gap - frame.height());
    }
    beside(settings);
    std::vector<QRect> covered = others;
    if (menu.isValid()) covered.push_back(menu);
    for (const QPoint& at : candidates) {
        const QRect candidate(at, frame);
        const bool clearOfStart = !candidate.intersects(settings) || at.x() > settings.left();
        const bool coversNone = std::none_of(covered.begin(), covered.end(),
                                             [&](const QRect& other) { return candidate.intersects(other); });
        if (area.contains(candidate) && clearOfStart && coversNone) return at;
    }
    // No room anywhere: over the far end of the settings window.
    return {std::max(area.left(), areaEnd - frame.width()), top};
}

bool CompanionWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_.windowHandle() && event->type() == QEvent::Expose && awaitingFrame_ &&
        window_.frameGeometry() != window_.geometry()) {
        // On screen in the window manager's frame: placed again now that the frames are
        // known, which they are not for windows that opened at the same moment.
        awaitingFrame_ = false;
        moveBesideSettings();
    }
    if (watched != &window_ || event->type() != QEvent::Show || event->spontaneous() || delivering_)
        return QObject::eventFilter(watched, event);
    // The window takes its final size as it handles the event, before it is on screen:
    // it goes to its place after that and before it appears.
    delivering_ = true;
    QCoreApplication::sendEvent(&window_, event);
    delivering_ = false;
    moveBesideSettings();
    awaitingFrame_ = window_.frameGeometry() == window_.geometry();
    if (QWindow* handle = window_.windowHandle(); handle && awaitingFrame_) handle->installEventFilter(this);
    return true;
}

void CompanionWindow::moveBesideSettings() {
    QWidget* settings = shown<SettingsWindow>();
    if (!settings || settings == &window_) return;
    QWidget* menu = shown<TrayMenuWindow>();
    // The application's other windows of this kind stay in sight too.
    std::vector<QRect> others;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window == &window_ || !window->isVisible()) continue;
        if (window->property(companionProperty).toBool()) others.push_back(window->frameGeometry());
    }
    QScreen* screen = settings->screen();
    if (!screen) return;
    // Not yet on screen, this window has no frame: it gets the settings window's.
    const QRect settingsFrame = settings->frameGeometry();
    const QSize frame = window_.size() + (settingsFrame.size() - settings->size());
    const QPoint at =
        place(settingsFrame, menu ? menu->frameGeometry() : QRect(), others, frame, screen->availableGeometry());
    // Not yet framed, the window is moved by its inside: it goes where its frame will
    // leave room for the settings window's frame.
    const bool framed = window_.frameGeometry() != window_.geometry();
    window_.move(framed ? at : at + (settings->geometry().topLeft() - settingsFrame.topLeft()));
}

}  // namespace vlx
