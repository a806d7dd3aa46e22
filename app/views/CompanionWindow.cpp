#include "app/views/CompanionWindow.h"

#include <algorithm>
#include <optional>
#include <tuple>

#include <QApplication>
#include <QEvent>
#include <QScreen>
#include <QWindow>

#include "app/views/Font.h"
#include "app/views/LocalizedText.h"
#include "app/views/QtChild.h"
#include "app/views/SettingsView.h"
#include "app/views/SettingsWindow.h"
#include "app/views/SideBySide.h"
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

qint64 overlap(const QRect& a, const QRect& b) {
    const QRect both = a.intersected(b);
    return both.isEmpty() ? 0 : qint64{both.width()} * both.height();
}

// Where a window of frame size covers the least, in this order: the field being typed in
// and Exit; then what is there to read or use: the settings window's fields, the menu
// window and the other windows of the kind; then the start of the settings window, where
// its labels are; then the rest of it. Of places alike, the one nearest to preferred. It
// is tried at each edge of those windows, inside area.
QPoint leastCovering(const CompanionWindow::Scene& scene, const QSize& frame, QPoint preferred) {
    const QRect& area = scene.area;
    std::vector<QRect> edges = scene.others;
    edges.insert(edges.end(), scene.fields.begin(), scene.fields.end());
    for (const QRect& window : {scene.settings, scene.menu, scene.exit})
        if (window.isValid()) edges.push_back(window);
    std::vector<int> xs = {area.left(), area.left() + area.width() - frame.width(), preferred.x()};
    std::vector<int> ys = {area.top(), area.top() + area.height() - frame.height(), preferred.y()};
    for (const QRect& edge : edges) {
        const int right = edge.left() + edge.width(), bottom = edge.top() + edge.height();
        const int gap = CompanionWindow::gap;
        xs.insert(xs.end(), {edge.left(), right + gap, edge.left() - gap - frame.width(), right - frame.width()});
        ys.insert(ys.end(), {edge.top(), bottom + gap, edge.top() - gap - frame.height(), bottom - frame.height()});
    }
    using Cost = std::tuple<qint64, qint64, bool, qint64, int>;
    const auto cost = [&](const QPoint& at) {
        const QRect placed(at, frame);
        qint64 read = overlap(placed, scene.menu);
        for (const auto* rects : {&scene.fields, &scene.others})
            for (const QRect& rect : *rects) read += overlap(placed, rect);
        const bool start = placed.intersects(scene.settings) && placed.left() <= scene.settings.left();
        return Cost{overlap(placed, scene.typing) + overlap(placed, scene.exit), read, start,
                    overlap(placed, scene.settings), (at - preferred).manhattanLength()};
    };
    QPoint best;
    std::optional<Cost> least;
    for (const int x : xs) {
        for (const int y : ys) {
            const QPoint at(SideBySide::within(x, frame.width(), area.left(), area.width()),
                            SideBySide::within(y, frame.height(), area.top(), area.height()));
            const Cost c = cost(at);
            if (!least || c < *least) {
                least = c;
                best = at;
            }
        }
    }
    return best;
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

void CompanionWindow::bringUp(QWidget& window) {
    if (!window.isVisible()) window.show();
    window.raise();
    for (QObject* child : window.children())
        if (auto* companion = dynamic_cast<CompanionWindow*>(child)) companion->moveToPlace(true);
}

QPoint CompanionWindow::place(const Scene& scene, const QSize& frame, std::optional<QPoint> now) {
    const QRect& area = scene.area;
    const QRect& settings = scene.settings;
    const QRect& menu = scene.menu;
    const int areaEnd = area.left() + area.width();
    const auto clamped = [&](QPoint at) {
        return QPoint(SideBySide::within(at.x(), frame.width(), area.left(), area.width()),
                      SideBySide::within(at.y(), frame.height(), area.top(), area.height()));
    };
    if (!settings.isValid() && !menu.isValid()) return clamped(now.value_or(area.topLeft()));

    std::vector<QRect> kept = scene.others;
    kept.insert(kept.end(), scene.fields.begin(), scene.fields.end());
    if (menu.isValid()) kept.push_back(menu);
    const auto coversStart = [&](const QRect& placed) {
        return placed.intersects(settings) && placed.left() <= settings.left();
    };
    const auto free = [&](const QPoint& at) {
        const QRect placed(at, frame);
        return area.contains(placed) && !coversStart(placed) &&
               std::none_of(kept.begin(), kept.end(), [&](const QRect& other) { return placed.intersects(other); });
    };
    // Kept only clear of the whole settings window where it is open: the body beyond the
    // fields holds controls too (the switches, Apply, the log).
    if (now && free(*now) && !QRect(*now, frame).intersects(settings)) return *now;

    const QRect& first = settings.isValid() ? settings : menu;  // the window it stands beside
    const int top = SideBySide::within(first.top(), frame.height(), area.top(), area.height());
    std::vector<QPoint> candidates;
    const auto beside = [&](const QRect& window) {
        candidates.emplace_back(window.left() + window.width() + gap, top);
        candidates.emplace_back(window.left() - gap - frame.width(), top);
    };
    // Beside both; else in the menu window's column, below or above it, where that covers
    // no more of the settings window than its far end; else beside the settings window alone.
    if (menu.isValid()) {
        beside(settings.isValid() ? settings.united(menu) : menu);
        const bool right = !settings.isValid() || menu.center().x() > settings.center().x();
        const int x = right ? std::min(menu.left(), areaEnd - frame.width())
                            : std::max(area.left(), menu.left() + menu.width() - frame.width());
        candidates.emplace_back(x, menu.top() + menu.height() + gap);
        candidates.emplace_back(x, menu.top() - gap - frame.height());
    }
    if (settings.isValid()) beside(settings);
    for (const QPoint& at : candidates)
        if (free(at)) return at;
    return leastCovering(scene, frame, candidates.front());
}

bool CompanionWindow::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if (watched == window_.windowHandle() && type == QEvent::Expose && awaitingFrame_ &&
        window_.frameGeometry() != window_.geometry()) {
        // On screen in the window manager's frame: placed again now that the frames are
        // known, which they are not for windows that opened at the same moment; and raised
        // again above them, which the window manager may have raised as they took the
        // keyboard after this one opened.
        awaitingFrame_ = false;
        moveToPlace(false);
        window_.raise();
    }
    // Grown, or the menu window beside it grew: its place may cover them now.
    if (type == QEvent::Resize && !delivering_ && window_.isVisible() &&
        (watched == &window_ || dynamic_cast<TrayMenuWindow*>(watched)))
        moveToPlace(true);
    if (watched != &window_ || type != QEvent::Show || event->spontaneous() || delivering_)
        return QObject::eventFilter(watched, event);
    // The window takes its final size as it handles the event, before it is on screen:
    // it goes to its place after that and before it appears.
    delivering_ = true;
    QCoreApplication::sendEvent(&window_, event);
    delivering_ = false;
    moveToPlace(false);
    awaitingFrame_ = window_.frameGeometry() == window_.geometry();
    if (QWindow* handle = window_.windowHandle(); handle && awaitingFrame_) handle->installEventFilter(this);
    return true;
}

void CompanionWindow::moveToPlace(bool keep) {
    QWidget* settings = shown<SettingsWindow>();
    auto* menu = static_cast<TrayMenuWindow*>(shown<TrayMenuWindow>());
    if (settings == &window_) settings = nullptr;
    // With neither open, the window manager chose the place; a grown window stays on screen.
    if (!settings && !menu && !keep) return;
    QWidget* anchor = settings ? settings : menu ? static_cast<QWidget*>(menu) : &window_;
    QScreen* screen = anchor->screen();
    if (!screen) return;
    const auto onScreen = [](const QWidget* widget) { return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()); };
    Scene scene;
    scene.area = screen->availableGeometry();
    if (settings) {
        scene.settings = settings->frameGeometry();
        const SettingsView* view = static_cast<SettingsWindow*>(settings)->view();
        for (const QWidget* field : {static_cast<QWidget*>(view->linkField()), static_cast<QWidget*>(view->portField())}) {
            scene.fields.push_back(onScreen(field));
            if (field->hasFocus()) scene.typing = scene.fields.back();
        }
    }
    if (menu) {
        // Its growing moves this window too.
        menu->installEventFilter(this);
        scene.menu = menu->frameGeometry();
        if (const QPushButton* exit = menu->button(localizedText("Exit"))) scene.exit = onScreen(exit);
    }
    // The application's other windows of this kind stay in sight too.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window == &window_ || !window->isVisible()) continue;
        if (window->property(companionProperty).toBool()) scene.others.push_back(window->frameGeometry());
    }
    // Not yet framed by the window manager, this window gets the frame of the window it
    // goes beside, and is moved by its inside.
    const bool framed = window_.frameGeometry() != window_.geometry();
    const QWidget& framing = framed ? window_ : *anchor;
    const QSize frame = window_.size() + (framing.frameGeometry().size() - framing.size());
    const QPoint now = window_.frameGeometry().topLeft();
    const QPoint at = place(scene, frame, keep ? std::optional(now) : std::nullopt);
    if (keep && at == now) return;
    window_.move(framed ? at : at + (anchor->geometry().topLeft() - anchor->frameGeometry().topLeft()));
}

}  // namespace vlx
