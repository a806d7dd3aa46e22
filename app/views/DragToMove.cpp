/*
 * Lets the user drag a window by any part no control takes. The filter records a left press,
 * swallows moves until the pointer has gone the platform's drag distance, then hands the move to
 * the window system through startMove_. pressed_ is cleared on release, hide, deactivation or a
 * move with the left button up, so a stale press never starts a move.
 */
#include "app/views/DragToMove.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QStyleHints>
#include <QWindow>

namespace vlx {

DragToMove::DragToMove(QWidget* window)
    : QObject(window), window_(window), startMove_([window] {
          // Gives false where the window has no native handle yet or the platform refuses the
          // move.
          return window->windowHandle() && window->windowHandle()->startSystemMove();
      }) {
    window->installEventFilter(this);
}

bool DragToMove::eventFilter(QObject* watched, QEvent* event) {
    if (watched != window_) return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        // Presses that no control took arrive here, passed up from the child under the pointer.
        auto* press = static_cast<QMouseEvent*>(event);
        if (press->button() != Qt::LeftButton) break;
        pressed_ = true;
        pressedAt_ = press->globalPosition();
        press->accept();
        // Consumed, so the window's own handler does not see it.
        return true;
    }
    case QEvent::MouseMove: {
        auto* move = static_cast<QMouseEvent*>(event);
        if (!pressed_) break;
        if (!(move->buttons() & Qt::LeftButton)) {
            pressed_ = false;
            break;
        }
        const QPointF moved = move->globalPosition() - pressedAt_;
        // With a drag distance of 10, a move of (6, 3) sums to 9 and is swallowed; (6, 4) sums to
        // 10 and starts the move.
        if (moved.manhattanLength() < QGuiApplication::styleHints()->startDragDistance()) return true;
        // The window manager has the pointer from here on, up to and with the release.
        pressed_ = false;
        startMove_();
        return true;
    }
    case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) pressed_ = false;
        break;
    case QEvent::Hide:
    case QEvent::WindowDeactivate:
        pressed_ = false;
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace vlx
