#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QApplication>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QStyleHints>

#include "SettingsTestSupport.h"
#include "app/views/DragToMove.h"
#include "app/views/SettingsView.h"

namespace vlx::test {
namespace {

// The settings window moved by its background, with the window manager's move recorded
// instead of started.
class DragToMoveTest : public SettingsTest {
protected:
    struct Step {
        QEvent::Type type;
        Qt::MouseButton button;  // the button that changed (none for a move)
        Qt::MouseButtons held;   // the buttons held after the step
        QPoint by;               // how far from the press, in screen pixels
    };

    // Sends steps as the toolkit delivers them: each to the widget under the press, which
    // passes on what it does not take; returns how often a move was started.
    int moveStarts(SettingsWindow* window, QWidget* target, QPoint pressAt, const std::vector<Step>& steps) {
        int started = 0;
        window->mover()->setStartMove([&started] {
            ++started;
            return true;
        });
        for (const Step& step : steps) {
            const QPoint local = pressAt + step.by;
            QMouseEvent event(step.type, QPointF(local), QPointF(target->mapToGlobal(local)), step.button, step.held,
                              Qt::NoModifier);
            QApplication::sendEvent(target, &event);
        }
        return started;
    }

    // A point of the panel's background, away from every control.
    static QPoint background(SettingsWindow* window) {
        SettingsView* view = window->view();
        for (int y = 4; y < view->height(); y += 4)
            for (int x = 4; x < view->width(); x += 4)
                if (!view->childAt(x, y)) return {x, y};
        return {-1, -1};
    }
};

TEST_F(DragToMoveTest, OnlyAPressThenMovementPastTheDragDistanceMovesTheWindow) {
    SettingsWindow* window = openWindow();
    const int distance = QGuiApplication::styleHints()->startDragDistance();
    ASSERT_GT(distance, 1);
    const QPoint spot = background(window);
    ASSERT_NE(spot, QPoint(-1, -1));

    const auto press = [](Qt::MouseButton button = Qt::LeftButton) {
        return Step{QEvent::MouseButtonPress, button, button, {}};
    };
    const auto release = [](QPoint by = {}, Qt::MouseButton button = Qt::LeftButton) {
        return Step{QEvent::MouseButtonRelease, button, Qt::NoButton, by};
    };
    const auto move = [](QPoint by, Qt::MouseButtons held = Qt::LeftButton) {
        return Step{QEvent::MouseMove, Qt::NoButton, held, by};
    };
    struct Case {
        std::string name;
        std::vector<Step> steps;
        int starts;
    };
    const std::vector<Case> cases = {
        {"a click", {press(), release()}, 0},
        {"a quick click twice", {press(), release(), press(), release()}, 0},
        {"a click with a tremble", {press(), move({distance - 1, 0}), release({distance - 1, 0})}, 0},
        {"a drag", {press(), move({distance - 1, 0}), move({distance, 0}), release({distance, 0})}, 1},
        {"a long drag starts one move", {press(), move({0, distance}), move({0, 3 * distance}), release()}, 1},
        {"movement after the release", {press(), release(), move({3 * distance, 0}, Qt::NoButton)}, 0},
        {"the button let go elsewhere", {press(), move({3 * distance, 0}, Qt::NoButton)}, 0},
        {"a right-button drag", {press(Qt::RightButton), move({3 * distance, 0}, Qt::RightButton)}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(moveStarts(window, window->view(), spot, c.steps), c.starts);
    }
}

TEST_F(DragToMoveTest, APressAControlTakesMovesNothing) {
    SettingsWindow* window = openWindow();
    QLineEdit* field = window->view()->portField();
    const int distance = QGuiApplication::styleHints()->startDragDistance();
    const std::vector<Step> drag = {
        {QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, {}},
        {QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, {3 * distance, 0}},
        {QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, {3 * distance, 0}},
    };
    EXPECT_EQ(moveStarts(window, field, field->rect().center(), drag), 0) << "the field selects its text";
}

}  // namespace
}  // namespace vlx::test
