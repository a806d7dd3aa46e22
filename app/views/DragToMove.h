#pragma once

#include <functional>

#include <QObject>
#include <QPointF>
#include <QWidget>

namespace vlx {

// Moves a window by its background: a left press that no control takes, then movement
// past the desktop's drag distance with the button held, hands the pointer to the window
// manager's move. A press and release without movement moves nothing: a move started at
// the press could reach the window manager after the release and leave the window
// following the pointer.
class DragToMove : public QObject {
public:
    // Starts the window manager's move; false where it cannot.
    using StartMove = std::function<bool()>;

    // Watches window's mouse events; window owns this object.
    explicit DragToMove(QWidget* window);

    // Replaces the window manager's move, so a test sees when it would start.
    void setStartMove(StartMove startMove) { startMove_ = std::move(startMove); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* window_;
    StartMove startMove_;
    bool pressed_ = false;
    QPointF pressedAt_;  // global, where the press no control took was
};

}  // namespace vlx
